#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/process.h"

namespace platform {

namespace {

// Writes at least this large go to the background: the documents' own chunks, not the small
// files written beside them.
constexpr std::size_t kBackgroundBytes = std::size_t{256} << 10;

// Writes every byte: 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Reading the umask sets it; threads writing files side by side would read each other's 0.
mode_t CurrentUmask() {
    static std::mutex reading;
    const std::scoped_lock lock(reading);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

COutputFile::~COutputFile() { Abort(); }

bool COutputFile::Open(std::string_view path) {
    Abort();
    m_error = 0;
    m_target = std::string(path);
    if (m_target.empty()) {
        m_error = ENOENT;
        return false;
    }
    if (m_target == "-") {
        m_fd = STDOUT_FILENO;
        m_direct = true;
        m_ownsFd = false;
        return true;
    }
    // A link at the target stays a link: the document replaces the file it points to, as cp
    // and editors do, and the temporary file goes beside that file so the rename stays atomic.
    LinkTarget resolved = FollowLinks(m_target);
    if (!resolved.path) {
        m_error = resolved.error;
        return false;
    }
    m_target = std::move(*resolved.path);
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = errno;
            return false;
        }
        m_direct = true;
        m_ownsFd = true;
        return true;
    }
    const PathParts parts = SplitPath(m_target);
    std::string pattern = parts.directory + "." + parts.baseName + parts.extension + ".XXXXXX";
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_tempPath = pattern;
    m_direct = false;
    m_ownsFd = true;
    // mkstemp creates 0600; give the result the mode a plain create (or the old file) would have.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        m_error = errno;
        Abort();
        return false;
    }
    return true;
}

bool COutputFile::Write(std::string_view bytes) {
    if (m_fd < 0) return false;
    if (!Drain()) return false;
    if (bytes.size() < kBackgroundBytes || !StartWriter()) {
        m_error = WriteAll(m_fd, bytes);
        return m_error == 0;
    }
    m_inFlight.assign(bytes);
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_busy = true;
    }
    m_changed.notify_all();
    return true;
}

bool COutputFile::Drain() {
    if (m_writer.joinable()) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return !m_busy; });
        if (m_error == 0) m_error = m_writerError;
    }
    return m_error == 0;
}

bool COutputFile::StartWriter() {
    if (m_writer.joinable()) return true;
    if (m_writerTried) return false;
    m_writerTried = true;
    if (UsableCores() < 2) return false;
    m_busy = false;
    m_stopping = false;
    m_writerError = 0;
    try {
        m_writer = std::thread([this] { RunWriter(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void COutputFile::RunWriter() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_busy || m_stopping; });
        if (!m_busy) return;
        guard.unlock();
        // The caller leaves the buffer and the descriptor alone until Drain sees it done.
        const int error = WriteAll(m_fd, m_inFlight);
        guard.lock();
        if (error != 0 && m_writerError == 0) m_writerError = error;
        m_busy = false;
        m_changed.notify_all();
    }
}

void COutputFile::StopWriter() {
    if (!m_writer.joinable()) return;
    (void)Drain();
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_writer.join();
    m_inFlight = std::string();
}

bool COutputFile::Commit() {
    if (m_fd < 0) return false;
    StopWriter();
    const int fd = m_fd;
    m_fd = -1;
    if (m_ownsFd && ::close(fd) != 0 && m_error == 0) m_error = errno;
    if (m_direct) return m_error == 0;
    if (m_error == 0 && ::rename(m_tempPath.c_str(), m_target.c_str()) != 0) m_error = errno;
    if (m_error != 0) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void COutputFile::Abort() {
    StopWriter();
    m_writerTried = false;
    if (m_fd >= 0 && m_ownsFd) ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

}  // namespace platform
