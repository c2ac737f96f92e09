/*
 * Sets itself as the platform trace sink when built and puts nullptr there when destroyed, so each
 * line traced meanwhile is copied into a vector under a mutex; the readers and Clear take that
 * same lock.
 */
#pragma once
// Collects every trace line (debugger and framework) while it lives.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Trace.h"

namespace testutil {

class TraceCapture {
public:
    TraceCapture() {
        // The lambda captures this, so the sink must be cleared before the object goes away; the
        // destructor does that.
        platform::SetTraceSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~TraceCapture() { platform::SetTraceSink(nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Returns a copy made under the lock, so the caller can go through it while lines keep
    // arriving.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // True when some line contains the text.
    bool Contains(std::string_view text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    // Mutable so the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace testutil
