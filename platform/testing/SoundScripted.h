#pragma once
// A sound output with its own clock, for tests: it consumes the looping buffer when the script
// advances it by hand, on a thread of its own at a chosen rate of real time (1.0 exact,
// 1.005 half a percent fast), or as a simulated clock moves, at a chosen rate of that clock. It keeps what was played and the time each block of the
// buffer began to be heard, and can be told to fail like a device without sound.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/SimulatedClock.h"
#include "platform/SoundDevice.h"

namespace platform {

class ScriptedSoundDevice : public SoundDevice {
public:
    ScriptedSoundDevice() = default;
    ~ScriptedSoundDevice() override;
    ScriptedSoundDevice(const ScriptedSoundDevice&) = delete;
    ScriptedSoundDevice& operator=(const ScriptedSoundDevice&) = delete;

    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    SoundStatus CreateBuffer(const SoundFormat& format, uint32_t bytes) override;
    void ReleaseBuffer() override;
    bool Play() override;
    void Stop() override;
    bool GetCurrentPosition(uint32_t* cursor) override;
    bool Write(uint32_t offset, const uint8_t* data, uint32_t bytes) override;

    // Failures to play out.
    void FailOpen(bool fail) { m_failOpen = fail; }
    void FailCreate(SoundStatus status) { m_failCreate = status; }
    void FailGetPosition(bool fail) { m_failPosition = fail; }
    void FailPlay(bool fail) { m_failPlay = fail; }
    void FailWrite(bool fail) { m_failWrite = fail; }

    // The script's clock: consumes that many bytes (whole sample frames) or that much time.
    void AdvanceBytes(uint32_t bytes);
    void AdvanceNs(int64_t ns);
    // The own clock: a thread consumes `rate` x real time until Halt. With a start lag the
    // output begins to sound only that long after each start, like one still opening its stream.
    void Run(double rate, int64_t startLagNs = 0);
    // As Run, on a simulated clock: every move of the clock consumes `rate` x the time it moved,
    // before anyone waiting on the clock wakes. The clock must outlive the device or its Halt.
    void RunOn(SimulatedClock& clock, double rate, int64_t startLagNs = 0);
    void Halt();

    // Block starts (WatchBlocks) are timed in steady-clock ns with Run, in the simulated
    // clock's with RunOn, in the script's otherwise.

    // Everything heard while playing, in order, when capture is on.
    void Capture(bool on);
    std::vector<uint8_t> Captured() const;

    // With Run: the steady time up to which the output has consumed.
    int64_t ConsumedUntilNs() const { return m_consumedUntilNs.load(); }
    SoundFormat Format() const { return m_ring.Format(); }
    uint32_t PlayCount() const { return m_plays.load(); }
    uint64_t PlayedBytes() const { return m_ring.PlayedBytes(); }

private:
    // Consumes `bytes` heard from `startNs` on at `bytesPerNs`.
    void Consume(uint32_t bytes, int64_t startNs, double bytesPerNs);
    void RunLoop(double rate, int64_t startLagNs);
    // Consumes what `rate` x (to - from) of playing is, from the later of `from` and the start
    // of sound on; `owed` carries the fraction of a sample frame.
    void ConsumeSpan(int64_t fromNs, int64_t toNs, double rate, int64_t startLagNs, double& owed);
    int64_t NowNs() const;

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_failOpen{false};
    std::atomic<SoundStatus> m_failCreate{SoundStatus::kOk};
    std::atomic<bool> m_failPosition{false};
    std::atomic<bool> m_failPlay{false};
    std::atomic<bool> m_failWrite{false};
    std::atomic<uint32_t> m_plays{0};

    mutable std::mutex m_mutex;  // guards what follows
    int64_t m_clockNs = 0;
    bool m_capture = false;
    std::vector<uint8_t> m_captured;
    std::vector<uint8_t> m_scratch;

    std::thread m_thread;
    SimulatedClock* m_pSim = nullptr;  // with RunOn
    int m_listener = 0;
    double m_simOwed = 0;
    std::atomic<bool> m_running{false};
    std::atomic<int64_t> m_playSinceNs{0};  // clock ns of the last Play while running
    std::atomic<int64_t> m_consumedUntilNs{0};
};

}  // namespace platform
