// The play loop's re-seek for audio drift against sound outputs that do not keep the loop's
// time: one that begins to sound only a while after each start, one that runs three times as
// fast, and a reader slower than the frame rate. Whatever the output does, playback gets
// through the file and re-seeks for drift stay rare; a drift that arises once the sound fed at
// a start has had time to play still re-seeks, once, to the frame just taken. All of it runs on
// a simulated clock, so the outputs' rates and lags hold exactly whatever the machine does.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/FakeDecoder.h"
#include "common/TraceCapture.h"
#include "engine/output/DSoundPlayer.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/testing/SoundScripted.h"

namespace player_drift_mt_test {
namespace {

using testutil::FakeDecoder;
using testutil::FakeFile;
using testutil::RecordingPlayer;

constexpr uint32_t kFps = 30;

// Sounds through a DSoundPlayer and stops it on the events on which the engine's player does.
class SoundingPlayer : public RecordingPlayer {
public:
    explicit SoundingPlayer(DSoundPlayer& ds) : m_ds(ds) {
        audioSink = [this](AudioFrameBuf* a, uint32_t* latency) { return testutil::FeedSound(m_ds, a, latency); };
    }
    ~SoundingPlayer() override { Shutdown(); }

protected:
    int OnPlayEvent(int event, intptr_t arg) override {
        if (event == PLAY_EVENT_SEEK || event == PLAY_EVENT_PAUSED || event == PLAY_EVENT_STOPPED ||
            event == PLAY_EVENT_END || (event == PLAY_EVENT_SPEED && *reinterpret_cast<const int32_t*>(arg) != 4))
            m_ds.Stop();
        return RecordingPlayer::OnPlayEvent(event, arg);
    }

private:
    DSoundPlayer& m_ds;
};

// A player sounding through the sound player on a scripted output, over one made-up file.
struct Rig {
    explicit Rig(double rate = 1.0, int64_t startLagMs = 0) {
        auto dev = std::make_unique<platform::ScriptedSoundDevice>();
        sound = dev.get();
        ds = std::make_unique<DSoundPlayer>(std::move(dev));
        ds->Create();
        ds->SetFormat(17 | 1 << 16, 16160, 4);
        sound->RunOn(clock, rate, startLagMs * 1000000);
        lib.clock = &clock;
        player = std::make_unique<SoundingPlayer>(*ds);
        player->SetClock(&clock);
    }
    ~Rig() {
        player.reset();
        sound->Halt();
    }
    bool Open(const std::vector<FakeFile>& files) {
        std::vector<ListFileInfo> list;
        for (const FakeFile& file : files) {
            const std::string path = std::to_string(file.id) + ".avi";
            lib.Add(path, file);
            list.push_back({path, 0});
        }
        player->SetDecoders(&d0, &d1);
        player->SetPlayList(list);
        if (player->PlayIndex(0) != 0) return false;
        player->Clear();
        return true;
    }
    // Plays the files to the end and the rewind after it; false when the loop never gets there.
    bool PlayToTheEnd(uint32_t frames) {
        if (player->Play() != 0) return false;
        // Generous: four times the playing time. A loop that keeps re-seeking never ends.
        return player->WaitForEvent(PLAY_EVENT_END, static_cast<int>(frames * 1000 / kFps * 4 + 10000)) &&
               player->WaitFor([&] { return player->GetState() == PlayCtrl::kPaused; });
    }
    size_t TraceCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& line : trace.Lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    size_t DriftSeeks() const { return TraceCount("Audio drift"); }
    // The targets of the loop's own re-seeks, from its trace.
    std::vector<uint32_t> SeekTargets() const {
        std::vector<uint32_t> v;
        for (const auto& line : trace.Lines()) {
            const size_t at = line.find("Seek to ");
            if (at != std::string::npos) v.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 8))));
        }
        return v;
    }
    std::string FirstDrift() const {
        for (const auto& line : trace.Lines())
            if (line.find("Audio drift") != std::string::npos) return line;
        return {};
    }
    std::vector<int64_t> SeekEvents() const {
        std::vector<int64_t> v;
        for (const auto& e : player->Events())
            if (e.event == PLAY_EVENT_SEEK) v.push_back(e.value);
        return v;
    }
    uint32_t LastShown() const {
        uint32_t last = 0;
        for (const auto& s : player->ShownFrames())
            if (s.playThread) last = std::max(last, s.frame);
        return last;
    }

    platform::SimulatedClock clock;
    testutil::TraceCapture trace;
    testutil::FakeLibrary lib;
    FakeDecoder d0{lib}, d1{lib};
    platform::ScriptedSoundDevice* sound = nullptr;
    std::unique_ptr<DSoundPlayer> ds;
    std::unique_ptr<SoundingPlayer> player;
};

struct Output {
    const char* name;
    double rate;         // of the output against the player's clock
    int64_t startLagMs;  // silence after each start before the output sounds
    int readDelayUs;     // per video frame read
};

// Ten seconds of media: each re-seek for drift needs the picture to move on by the sound fed
// ahead at a start (3.5 s) less the return to the start of a second, so at most four.
constexpr uint32_t kFrames = 10 * kFps;
constexpr size_t kMostDriftSeeks = 4;

void PlayThrough(const Output& c) {
    Rig rig(c.rate, c.startLagMs);
    ASSERT_TRUE(rig.Open({FakeFile{.id = 1, .frames = kFrames, .readDelayUs = c.readDelayUs}}));
    ASSERT_TRUE(rig.PlayToTheEnd(kFrames)) << rig.DriftSeeks() << " re-seeks for drift and no end, first: "
                                           << rig.FirstDrift();
    EXPECT_LE(rig.DriftSeeks(), kMostDriftSeeks) << rig.FirstDrift();
    // Every re-seek the loop made came from one of its two rules, and one more is the rewind.
    EXPECT_EQ(rig.SeekEvents().size(), rig.DriftSeeks() + rig.TraceCount("after No Video Sync") + 1);
    EXPECT_GE(rig.LastShown(), kFrames - kFps) << "the picture got to the last second";
}

TEST(PlayerDrift, PlaybackGetsThroughTheFileWhateverTheOutputDoes) {
    const Output cases[] = {
        {"an output that sounds only 600 ms after each start", 1.0, 600, 0},
        {"an output three times as fast as the loop", 3.0, 0, 0},
        {"a reader slower than the frame rate", 1.0, 0, 45000},
    };
    for (const Output& c : cases) {
        SCOPED_TRACE(c.name);
        PlayThrough(c);
    }
}

TEST(PlayerDrift, ADriftReseeksOnceTheSoundFedAtAStartHasHadTimeToPlay) {
    // From one chunk on, the output reports half a second more sound queued than it has: the
    // picture is suddenly half a second ahead of the sound.
    struct Case {
        const char* name;
        std::vector<FakeFile> files;
        uint8_t skewFile;
        uint32_t skewChunk;
        bool reseeks;
    };
    const Case cases[] = {
        {"while the sound fed at the start still plays, the clock follows",
         {FakeFile{.id = 1, .frames = 5 * kFps}}, 1, 3, false},
        {"once it has played, one re-seek to the frame just taken",
         {FakeFile{.id = 1, .frames = 9 * kFps}}, 1, 7, true},
        {"right after the switch to the next file, which restarts nothing",
         {FakeFile{.id = 1, .frames = 5 * kFps}, FakeFile{.id = 2, .frames = 4 * kFps}}, 2, 1, true},
    };
    constexpr uint32_t kSkewMs = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Open(c.files));
        uint32_t total = 0;
        for (const FakeFile& f : c.files) total += f.frames;
        // Runs on the play thread; read once the play has ended.
        uint32_t shownAtSkew = UINT32_MAX;
        uint8_t shownIdAtSkew = 0;
        rig.player->audioSink = [&](AudioFrameBuf* a, uint32_t* latency) {
            const int r = testutil::FeedSound(*rig.ds, a, latency);
            const uint8_t id = FakeDecoder::IdOf(a->pData);
            if (r == 0 && (id > c.skewFile || (id == c.skewFile && FakeDecoder::NumberOf(a->pData) >= c.skewChunk))) {
                if (shownAtSkew == UINT32_MAX) {
                    const auto shown = rig.player->ShownFrames().back();
                    shownAtSkew = shown.frame;
                    shownIdAtSkew = shown.id;
                }
                *latency += kSkewMs;
            }
            return r;
        };
        ASSERT_TRUE(rig.PlayToTheEnd(total));
        ASSERT_NE(shownAtSkew, UINT32_MAX) << "the skewed chunk was fed";
        const auto targets = rig.SeekTargets();
        if (!c.reseeks) {
            EXPECT_EQ(rig.DriftSeeks(), 0u);
            EXPECT_TRUE(targets.empty());
            EXPECT_EQ(rig.TraceCount("while the sound settles"), 1u);
            continue;
        }
        ASSERT_EQ(rig.DriftSeeks(), 1u) << "and none again after the restart it made";
        ASSERT_EQ(targets.size(), 1u);
        // The frame just taken: the one shown at the skew or one of the next few already held
        // (dropped frames included); the new file's first when its first frame is held.
        const uint32_t from = shownIdAtSkew == c.skewFile ? shownAtSkew : 0;
        EXPECT_GE(targets[0], from);
        EXPECT_LE(targets[0], from + 3);
        const auto seeks = rig.SeekEvents();
        ASSERT_GE(seeks.size(), 1u);
        EXPECT_EQ(seeks[0], targets[0] / kFps * kFps) << "back to the start of its second";
    }
}

}  // namespace
}  // namespace player_drift_mt_test
