#pragma once

#include <string>
#include <string_view>

#include "platform/byte_sink.h"

namespace platform {

// An output that either appears whole or not at all. A regular (or new) target is written to
// a temporary file beside it and renamed over it by Commit; a failed or abandoned run removes
// the temporary file and leaves any existing target untouched. Targets that exist and are not
// regular files (devices, FIFOs) and "-" (standard output) cannot be replaced atomically and
// are written directly. A symbolic link at the target is followed, even when it dangles: the
// file it points to is replaced and the link stays.
class COutputFile final : public IByteSink {
public:
    COutputFile() = default;
    ~COutputFile() override;
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    [[nodiscard]] bool Open(std::string_view path);
    // Writes every byte or fails; a failure sticks until the file is closed.
    [[nodiscard]] bool Write(std::string_view bytes) override;
    // Closes the file and puts it in place. False when anything failed on the way.
    [[nodiscard]] bool Commit();
    // Closes and discards what was written (a no-op after Commit).
    void Abort();

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // errno of the first failure, 0 when none.
    [[nodiscard]] int GetError() const override { return m_error; }

private:
    int m_fd = -1;
    bool m_direct = false;
    bool m_ownsFd = true;
    int m_error = 0;
    std::string m_target;
    std::string m_tempPath;
};

}  // namespace platform
