#pragma once
// The flat interface's objects as the main window makes them: the source control object and
// the one player, both reporting to one recording owner window. The sound of every test that
// includes this goes to SDL's dummy driver, whatever the environment offers.

#include <chrono>
#include <cstdlib>
#include <memory>

#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "platform/testing/RecordingMessageTarget.h"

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

    // The job's end messages (done or error) so far.
    size_t JobEnds() const { return owner->Count(WM_ENGINE_JOB_DONE) + owner->Count(WM_ENGINE_ERROR); }
    // Waits until the job has ended, woken by each message the owner gets; false once `guard`
    // has passed without an end.
    bool WaitForJobEnd(std::chrono::milliseconds guard) const {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        for (;;) {
            // The count first: an end that comes after it wakes the wait below at once.
            const size_t seen = owner->Messages().size();
            if (JobEnds() > 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) return false;
            owner->WaitForCount(seen + 1, left);
        }
    }

    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
};

}  // namespace flattest
