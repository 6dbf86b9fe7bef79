#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/byte_sink.h"

namespace platform {

// An output that either appears whole or not at all. A regular (or new) target is written to
// a temporary file beside it and renamed over it by Commit; a failed or abandoned run removes
// the temporary file and leaves any existing target untouched. Targets that exist and are not
// regular files (devices, FIFOs) and "-" (standard output) cannot be replaced atomically and
// are written directly. A symbolic link at the target is followed, even when it dangles: the
// file it points to is replaced and the link stays.
// Large writes go to the file on a second core, when there is one, while the caller makes the
// next bytes; their failure shows in the next call (Write, Drain or Commit).
class COutputFile final : public IByteSink {
public:
    COutputFile() = default;
    ~COutputFile() override;
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    [[nodiscard]] bool Open(std::string_view path);
    // Writes every byte or fails; a failure sticks until the file is closed. A large write
    // may still be under way when this returns; the bytes were copied.
    [[nodiscard]] bool Write(std::string_view bytes) override;
    // Waits for the writes under way. False when any write so far failed.
    [[nodiscard]] bool Drain();
    // Closes the file and puts it in place. False when anything failed on the way.
    [[nodiscard]] bool Commit();
    // Closes and discards what was written (a no-op after Commit).
    void Abort();

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // errno of the first failure, 0 when none.
    [[nodiscard]] int GetError() const override { return m_error; }

private:
    // Starts the background writer unless it runs already or cannot; true when it runs.
    [[nodiscard]] bool StartWriter();
    void StopWriter();
    void RunWriter();

    int m_fd = -1;
    bool m_direct = false;
    bool m_ownsFd = true;
    int m_error = 0;
    std::string m_target;
    std::string m_tempPath;

    // The background writer: one buffer in flight at a time, so the file gets the bytes in the
    // order they were handed over.
    std::thread m_writer;
    bool m_writerTried = false;  // since Open: started, or found no second core
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_inFlight;  // guarded by m_lock while m_busy
    bool m_busy = false;
    bool m_stopping = false;
    int m_writerError = 0;  // errno of the background's failure, guarded by m_lock
};

}  // namespace platform
