/*
 * Puts a buffered stdio stream for ordinary files behind the FileIOInstance interface, opened
 * either by path or on a duplicate of a descriptor. Both ways of opening end in Opened, which
 * resets the direction state and gives writing streams a 1 MiB full buffer owned by the object.
 * m_lastOp records the last direction so SwitchTo can insert the seek that stdio needs between
 * reads and writes; Seek and Tell reset it because their own fseeko already serves. Close flushes
 * and closes, and it fails if either step fails.
 */
#include "storage/DiskFileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// "r+b" and the like: the file must exist and is opened for update.
bool IsReadUpdateMode(const char* mode) { return mode[0] == 'r' && std::strchr(mode, '+') != nullptr; }

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode) {
    // 'e': the descriptor does not leak into programs we start.
    std::string withCloexec = std::string(mode) + "e";
    return std::fopen(path.c_str(), withCloexec.c_str());
}

}  // namespace

DiskFileIO::~DiskFileIO() { Close(); }

bool DiskFileIO::Open(const std::filesystem::path& path, const char* mode) {
    Close();
    if (!mode || !*mode) return false;
    m_pFile = OpenStream(path, mode);
    // The "rb" retry happens only for update modes and only after a permission or read-only error;
    // a missing file still fails.
    if (!m_pFile && IsReadUpdateMode(mode) && (errno == EACCES || errno == EPERM || errno == EROFS))
        m_pFile = OpenStream(path, "rb");
    return Opened(mode);
}

bool DiskFileIO::OpenDescriptor(int fd, const char* mode) {
    Close();
    if (!mode || !*mode || fd < 0) return false;
    // The duplicate is close-on-exec; if fdopen fails, that copy is closed here so it does not
    // leak.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    m_pFile = ::fdopen(copy, mode);
    if (!m_pFile) ::close(copy);
    return Opened(mode);
}

bool DiskFileIO::Opened(const char* mode) {
    m_lastOp = LastOp::kNone;
    if (!m_pFile) return false;
    // A file being written (an export) gathers its many small pieces into few large writes;
    // the writer checks Close, where the last of them go out.
    if (mode[0] == 'w' || mode[0] == 'a') {
        // The buffer is allocated once and reused across opens; setvbuf comes before any I/O on
        // the new stream.
        if (!m_pWriteBuffer) m_pWriteBuffer = std::make_unique<char[]>(kWriteBufferSize);
        std::setvbuf(m_pFile, m_pWriteBuffer.get(), _IOFBF, kWriteBufferSize);
    }
    return true;
}

bool DiskFileIO::SwitchTo(bool writing) {
    LastOp want = writing ? LastOp::kWrite : LastOp::kRead;
    // A seek of 0 from the current position does not move the stream; if it fails, the switch is
    // refused.
    if (m_lastOp != LastOp::kNone && m_lastOp != want && std::fseek(m_pFile, 0, SEEK_CUR) != 0) return false;
    m_lastOp = want;
    return true;
}

int64_t DiskFileIO::Read(void* buffer, int64_t n) {
    if (!m_pFile || n <= 0 || !SwitchTo(false)) return 0;
    // fread with a count of 1 returns 1 only when all n bytes arrived; a short read gives 0,
    // though the position may already have moved.
    return std::fread(buffer, static_cast<size_t>(n), 1, m_pFile) == 1 ? n : 0;
}

int64_t DiskFileIO::Write(const void* buffer, int64_t n) {
    if (!m_pFile || n == 0) return 0;
    if (n < 0 || !SwitchTo(true)) return -1;
    return std::fwrite(buffer, static_cast<size_t>(n), 1, m_pFile) == 1 ? n : -1;
}

bool DiskFileIO::Flush() { return m_pFile && std::fflush(m_pFile) == 0; }

int64_t DiskFileIO::Seek(int64_t offset, int whence) {
    if (!m_pFile) return -1;
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // whence is checked before it indexes kWhence.
    if (whence < 0 || whence > 2) return -1;
    if (fseeko(m_pFile, static_cast<off_t>(offset), kWhence[whence]) != 0) return -1;
    m_lastOp = LastOp::kNone;
    return ftello(m_pFile);
}

int64_t DiskFileIO::Tell(int whence) {
    if (!m_pFile) return -1;
    off_t here = ftello(m_pFile);
    // For whence 2 the stream goes to the end to read the size, then returns to where it was.
    if (here < 0 || whence != 2) return here;
    if (fseeko(m_pFile, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(m_pFile);
    if (fseeko(m_pFile, here, SEEK_SET) != 0) return -1;
    m_lastOp = LastOp::kNone;
    return size;
}

int DiskFileIO::Close() {
    if (!m_pFile) return 0;
    // fclose runs even when the flush failed, so the stream is always released.
    int flushed = std::fflush(m_pFile);
    int closed = std::fclose(m_pFile);
    m_pFile = nullptr;
    // A write-back that fails at the end is a failed close.
    return flushed == 0 && closed == 0 ? 0 : -1;
}
