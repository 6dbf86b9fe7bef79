#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_sink.h"

namespace exporter {

// A stretch of a file to compress as one zip entry.
struct FileStretch {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A stretch as one raw deflate stream (no zlib or gzip header), in pieces to be written one
// after another, with what a zip entry states about it.
struct DeflatedStretch {
    std::vector<std::string> pieces;
    std::uint64_t size = 0;            // bytes before compression
    std::uint64_t compressedSize = 0;  // the pieces together
    std::uint32_t crc = 0;             // CRC-32 of the bytes before compression
};

// Deflates stretches of the file at path on up to threads threads (0: one per usable core,
// the calling thread counted). Each stretch is cut into blocks of a fixed size, each block
// deflated on its own, in turn by libdeflate (whole) and by ISA-L (with the 32 KiB before it
// as its dictionary), and ended on a byte boundary without the final mark, so the blocks join
// into one stream about as small as deflating the stretch whole; the output depends on the
// bytes alone, never on the threads. False when the file cannot be read; error then holds an
// errno value.
[[nodiscard]] bool DeflateStretches(const std::string& path,
                                    const std::vector<FileStretch>& stretches, unsigned threads,
                                    std::vector<DeflatedStretch>& deflated, int& error);

// Deflates one document while it is being written, in the blocks DeflateStretches cuts a
// whole file into, so the stream is byte for byte what DeflateStretches makes of the same
// bytes. Each filled block goes to up to threads - 1 helper threads (threads 0: one per
// usable core, the writing thread counted); while more blocks wait than threads can take, the
// writing thread deflates one itself (a quick one where it can), so memory stays bounded and
// no core idles.
// Dropping the deflater before Finish abandons the stream. Cut into pieces (EndPiece), it
// deflates each as DeflateStretches deflates the stretches of a file holding them in order.
class CStreamDeflater final : public platform::IByteSink {
public:
    // firstBlock numbers the first block as if that many came before it: the blocks take
    // turns between the two deflaters by number, so short documents numbered apart (a split's
    // parts) share the quick one as the blocks of one long document do.
    explicit CStreamDeflater(unsigned threads, std::size_t firstBlock = 0);
    ~CStreamDeflater() override;

    // False once any block failed; GetError then holds an errno value.
    [[nodiscard]] bool Write(std::string_view bytes) override;
    [[nodiscard]] int GetError() const override;
    // Ends the piece written so far: the next byte starts a stream of its own, as the next
    // stretch of a file does in DeflateStretches, so an archive's entries can be written one
    // after another and deflated side by side while they are.
    void EndPiece() override;
    // Deflates the last block, waits for the others and hands back the whole stream. False
    // when any block failed, or when the stream was cut into pieces. Nothing can be written
    // afterwards.
    [[nodiscard]] bool Finish(DeflatedStretch& deflated);
    // The same for a stream cut by EndPiece: each piece's stream in the order written, the
    // last being what followed the last cut.
    [[nodiscard]] bool Finish(std::vector<DeflatedStretch>& pieces);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace exporter
