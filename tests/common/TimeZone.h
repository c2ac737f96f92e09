#pragma once
// The time zone of the process for the length of a block: TZ is set and read again, and put
// back as it was (set, set to nothing, or unset) when the block ends. The card keeps local
// time, so the zone decides what a recording's time reads as.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testutil {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_old) ::setenv("TZ", m_old->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace testutil
