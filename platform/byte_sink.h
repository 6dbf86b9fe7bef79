#pragma once

#include <string_view>

namespace platform {

// Where a writer puts a document's bytes: a file, or a stage that packs them as they arrive.
class IByteSink {
public:
    IByteSink() = default;
    virtual ~IByteSink() = default;
    IByteSink(const IByteSink&) = delete;
    IByteSink& operator=(const IByteSink&) = delete;

    // Takes every byte or fails; a failure sticks.
    [[nodiscard]] virtual bool Write(std::string_view bytes) = 0;
    // errno of the first failure, 0 when none.
    [[nodiscard]] virtual int GetError() const = 0;
    // What was written since the last end is one whole piece (an archive's entry); a sink
    // that keeps a single stream has nothing to do.
    virtual void EndPiece() {}
};

}  // namespace platform
