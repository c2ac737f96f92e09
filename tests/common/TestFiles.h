#pragma once
// Small files that tests lay out themselves (text attributes, sparse images), and the file
// readers tests check what was written with.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testutil {

// Writes text to a file, creating the folders on the way.
inline void WriteTextFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A sparse file of the given size (reads as zeros).
inline bool MakeSparseFile(const std::filesystem::path& path, uint64_t bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, bytes, ec);
    return !ec;
}

// A whole file as text; empty when it cannot be read. The stream buffer copies it in blocks
// (a character iterator walks it a byte at a time, which a test build makes slow for large files).
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return std::move(text).str();
}

// A whole file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Up to `size` bytes at `offset`: fewer where the file ends before.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path, uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each name of a folder with the inode it names: a file replaced by another under its name
// names another inode.
inline std::map<std::string, uint64_t> FolderInodes(const std::filesystem::path& folder) {
    std::map<std::string, uint64_t> out;
    for (const std::string& name : FolderEntries(folder)) {
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) == 0) out[name] = st.st_ino;
    }
    return out;
}

}  // namespace testutil
