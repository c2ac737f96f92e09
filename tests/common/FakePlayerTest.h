#pragma once
// A player of the given kind over made-up recordings, on a simulated clock that the test
// takes part in: the player, the fake decoders and their slow opens all keep the clock's
// time, so the test's own waits are in the player's time too.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/FakeDecoder.h"
#include "platform/testing/SimulatedClock.h"

namespace testutil {

template <class Player>
class FakePlayerTest : public ::testing::Test {
protected:
    FakePlayerTest() {
        lib.clock = &clock;
        player.SetClock(&clock);
    }

    // The files as the play list, entry `index` opened, and what the opening reported
    // forgotten, so a test sees only what it does itself.
    void Open(const std::vector<std::pair<std::string, FakeFile>>& files, uint32_t index = 0) {
        std::vector<ListFileInfo> list;
        for (const auto& [path, file] : files) {
            lib.Add(path, file);
            list.push_back({path, 0});
        }
        player.SetDecoders(&d0, &d1);
        player.SetPlayList(list);
        ASSERT_EQ(player.PlayIndex(index), 0);
        player.Clear();
    }

    platform::SimulatedClock clock;
    platform::ClockMembership member{clock};
    FakeLibrary lib;
    FakeDecoder d0{lib}, d1{lib};
    Player player;
};

}  // namespace testutil
