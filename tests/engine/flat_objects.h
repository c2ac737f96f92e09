#pragma once
// The flat interface's objects as the main window makes them: the source control object and
// the one player, both reporting to one recording owner window. The sound of every test that
// includes this goes to SDL's dummy driver, whatever the environment offers.

#include <cstdlib>
#include <memory>

#include "engine/ZT.h"
#include "platform/RecordingMessageTarget.h"

namespace flattest {

inline const bool kDummySound = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();

struct ControlAndPlayer {
    ControlAndPlayer() {
        ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(ctrl, owner, owner);
        player = KMRL_CreatePlayer(ctrl);
    }
    // Destroys the current player, which a test may already have destroyed.
    ~ControlAndPlayer() {
        KMRL_DestroyPlayer(KMRL_CurrentPlayer());
        KMRL_StopCtrl(ctrl);
        KMRL_DestroyCtrl(ctrl);
    }
    ControlAndPlayer(const ControlAndPlayer&) = delete;
    ControlAndPlayer& operator=(const ControlAndPlayer&) = delete;

    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
};

}  // namespace flattest
