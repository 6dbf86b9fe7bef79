#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// A file's bytes mapped read-only into memory, for reading stretches of it in any order
// without a read call each. Owns the mapping.
class CMappedFile final {
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Maps the whole file; false with GetError() set when it cannot. An empty file maps to no
    // bytes.
    [[nodiscard]] bool Open(std::string_view path);
    [[nodiscard]] std::string_view GetBytes() const {
        return {static_cast<const char*>(m_data), m_size};
    }
    // errno of the failed Open, 0 when none.
    [[nodiscard]] int GetError() const { return m_error; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
    int m_error = 0;
};

}  // namespace platform
