#pragma once
// Files made by the fixture generator once per distinct request and kept in the build tree.
// Every test runs as a process of its own, so a fixture made in a suite's set-up is made again
// for each test; kept here, the generator runs once per build and configuration, and a test
// copies what it needs (sparsely, for card images). The generators' own text is part of the
// key: a changed generator makes new files. The first test process to need a fixture makes it
// (in files of its own, renamed into place); the others wait for it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testutil {

inline std::filesystem::path FixtureCacheDir() {
#if defined(KIV_FIXTURE_CACHE_DIR)
    return std::filesystem::path(KIV_FIXTURE_CACHE_DIR);
#elif defined(KIV_BINARY_DIR)
    return std::filesystem::path(KIV_BINARY_DIR) / "fixture-cache";
#else
    return std::filesystem::temp_directory_path() / "kiv-fixture-cache";
#endif
}

// Held while a cached fixture is looked for and made, so it is made once and not by every test
// process that starts meanwhile.
class FixtureLock {
public:
    explicit FixtureLock(const std::string& name) {
        std::filesystem::create_directories(FixtureCacheDir());
        m_fd = ::open((FixtureCacheDir() / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~FixtureLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FixtureLock(const FixtureLock&) = delete;
    FixtureLock& operator=(const FixtureLock&) = delete;

private:
    int m_fd = -1;
};

#ifdef KIV_FIXTURE_TOOL
// The text of every generator module (read once per process).
inline const std::string& FixtureGeneratorText() {
    static const std::string text = [] {
        std::vector<std::filesystem::path> modules;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(KIV_FIXTURE_TOOL).parent_path(), ec))
            if (e.path().extension() == ".py") modules.push_back(e.path());
        std::sort(modules.begin(), modules.end());
        std::string all;
        for (const auto& m : modules) {
            std::ifstream in(m, std::ios::binary);
            all += m.filename().string() + '\0';
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }();
    return text;
}

// The cached files of `request`, one per suffix (".avi", ".man"), made by make() when they are
// not there yet; make() is given the files to write. Empty when make() failed.
inline std::vector<std::filesystem::path> CachedFixture(
    const std::string& request, const std::vector<std::string>& suffixes,
    const std::function<bool(const std::vector<std::filesystem::path>&)>& make) {
    const std::filesystem::path dir = FixtureCacheDir();
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(request + '\0' + FixtureGeneratorText()));
    const FixtureLock lock(key);
    std::vector<std::filesystem::path> files, made;
    for (const std::string& suffix : suffixes) {
        files.push_back(dir / (key + suffix));
        made.push_back(files.back().string() + "." + std::to_string(::getpid()) + ".tmp");
    }
    if (std::all_of(files.begin(), files.end(), [](const auto& f) { return std::filesystem::exists(f); }))
        return files;
    if (!make(made)) {
        std::error_code ec;
        for (const auto& m : made) std::filesystem::remove(m, ec);
        return {};
    }
    for (size_t i = 0; i < made.size(); ++i) std::filesystem::rename(made[i], files[i]);
    return files;
}
#endif

}  // namespace testutil
