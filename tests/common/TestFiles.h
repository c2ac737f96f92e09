#pragma once
// Small files that tests lay out themselves: text attributes, sparse images.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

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

}  // namespace testutil
