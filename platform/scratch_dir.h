#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A private folder under the system's temporary directory for intermediate files, removed
// with everything in it when the object goes.
class CScratchDir final {
public:
    CScratchDir() = default;
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    // Creates the folder ($TMPDIR, else /tmp). False with GetError() set when it cannot.
    [[nodiscard]] bool Create();
    [[nodiscard]] std::string File(std::string_view name) const;
    // errno of the failed Create, 0 when none.
    [[nodiscard]] int GetError() const { return m_error; }

private:
    std::string m_path;
    int m_error = 0;
};

// The whole content of a regular file of at most maxBytes bytes; none when it cannot be read
// or is larger.
[[nodiscard]] std::optional<std::string> ReadSmallFile(std::string_view path, std::size_t maxBytes);

}  // namespace platform
