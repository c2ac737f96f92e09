#pragma once
// A file that replaces another only once it is whole: it is written under a temporary name in
// the same folder and renamed over its final name after it was completed and closed, so a
// failed write leaves whatever stood under the final name as it was.
//
// The temporary name is "." + name + ".tmp" (random names follow when anything, even a link,
// stands there), made with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0666 cut by the umask.

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace platform {

// Creates the temporary file beside `file`; its descriptor (the caller closes it) and its
// path in `temp`, or -1 with errno set.
int CreateFileBeside(const std::filesystem::path& file, std::filesystem::path& temp);
// Renames the closed temporary file over `file` and makes the rename durable with the folder;
// false (errno set) when the rename failed, the temporary file then stays for the caller.
bool RenameOver(const std::filesystem::path& temp, const std::filesystem::path& file);

// A file written from its start under the temporary name: every write checked; Commit closes
// it and gives it its final name. Whatever fails, and a file never committed, leaves no file.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& file);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    void Write(const void* data, size_t n);
    // False, and no file left, when any step failed.
    bool Commit();
    // The first failure's errno, 0 while none.
    int Error() const { return m_error; }

private:
    void Discard();

    std::filesystem::path m_final, m_temp;
    std::FILE* m_file = nullptr;
    int m_error = 0;
};

}  // namespace platform
