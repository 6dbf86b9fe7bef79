#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/package/kmz_archive.h"
#include "export/package/parallel_deflate.h"
#include "platform/output_file.h"
#include "tests/support/files.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Placemarks with varied names and coordinates, so the text compresses as a real document
// does and not as one repeated line.
std::string Placemarks(std::size_t bytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml><Document>\n";
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 100000;
    };
    while (text.size() < bytes) {
        text += "<Placemark><name>Place " + std::to_string(next()) +
                "</name><Point><coordinates>12" + std::to_string(next() % 10) + "." +
                std::to_string(next()) + ",3" + std::to_string(next() % 10) + "." +
                std::to_string(next()) + "</coordinates></Point></Placemark>\n";
    }
    text.resize(bytes);
    return text;
}

std::string Inflate(const std::vector<std::string>& pieces, std::size_t size) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    std::string out(size + 1, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return "inflateInit2 failed";
    stream.next_in = reinterpret_cast<Bytef*>(joined.data());
    stream.avail_in = static_cast<uInt>(joined.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return whole ? out : "not one whole stream";
}

// The whole text as one raw deflate stream at a zlib level.
std::size_t OneStreamSize(const std::string& text, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return 0;
    }
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    (void)deflate(&stream, Z_FINISH);
    const std::size_t size = out.size() - stream.avail_out;
    deflateEnd(&stream);
    return size;
}

// Stretches of a file a few blocks long, deflated in blocks on any number of threads: each
// inflates to its bytes, with their CRC, as small as one stream, the same on every count.
TEST(DeflateStretches, BlocksJoinIntoOneStreamWhateverTheThreads) {
    TempDir dir;
    const std::string text = Placemarks((std::size_t{3} << 20) + 12345);
    testsupport::WriteFile(dir.File("doc.kml"), text);
    // Whole, a stretch of one byte, one that ends exactly on a block, one that is empty, and
    // the tail.
    const std::vector<exporter::FileStretch> stretches = {
        {0, text.size()}, {7, 1}, {100, std::uint64_t{2} << 20}, {50, 0}, {text.size() - 999, 999}};
    std::vector<exporter::DeflatedStretch> first;
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        std::vector<exporter::DeflatedStretch> deflated;
        int error = -1;
        ASSERT_TRUE(
            exporter::DeflateStretches(dir.File("doc.kml"), stretches, threads, deflated, error));
        EXPECT_EQ(error, 0);
        ASSERT_EQ(deflated.size(), stretches.size());
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string bytes = text.substr(stretches[i].offset, stretches[i].length);
            const exporter::DeflatedStretch& stretch = deflated[i];
            EXPECT_EQ(stretch.size, bytes.size());
            std::size_t compressed = 0;
            for (const std::string& piece : stretch.pieces) compressed += piece.size();
            EXPECT_EQ(stretch.compressedSize, compressed);
            EXPECT_EQ(stretch.crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                         static_cast<uInt>(bytes.size())));
            EXPECT_TRUE(Inflate(stretch.pieces, bytes.size()) == bytes);
            if (threads == 1) continue;
            EXPECT_TRUE(stretch.pieces == first[i].pieces);
        }
        if (threads == 1) first = deflated;
    }
    // Blocks and all (half of them by the quick deflater), within 10 % of the smallest one
    // stream zlib makes, and about as small as one stream at its default level.
    const auto size = static_cast<double>(first[0].compressedSize);
    EXPECT_LE(size, 1.10 * static_cast<double>(OneStreamSize(text, Z_BEST_COMPRESSION)));
    EXPECT_LE(size, 1.03 * static_cast<double>(OneStreamSize(text, Z_DEFAULT_COMPRESSION)));
}

// Blocks take turns between two deflaters, one of which writes whole streams whose final mark
// is cleared where a block follows: whatever a block's bytes make of its end (text, bytes that
// do not compress and go stored, one byte repeated, a mix), the blocks join into one stream,
// streamed or read from a file alike, whichever deflater takes the first.
TEST(DeflateStretches, BlocksOfEveryKindJoin) {
    constexpr std::size_t kBlock = std::size_t{512} << 10;
    std::uint64_t seed = 99;
    std::string noise(3 * kBlock + 777, '\0');
    for (char& c : noise) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<char>(seed >> 56);
    }
    const std::string text = Placemarks(3 * kBlock + 31);
    const std::string zeros(4 * kBlock + 3, '\0');
    const std::string mixed = text.substr(0, kBlock - 5) + noise.substr(0, kBlock + 9) +
                              zeros.substr(0, kBlock) + text.substr(0, 70000);
    TempDir dir;
    for (const auto& [kind, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"text", text}, {"noise", noise}, {"zeros", zeros}, {"mixed", mixed}}) {
        SCOPED_TRACE(kind);
        testsupport::WriteFile(dir.File("doc.kml"), bytes);
        std::vector<exporter::DeflatedStretch> file;
        int error = 0;
        ASSERT_TRUE(
            exporter::DeflateStretches(dir.File("doc.kml"), {{0, bytes.size()}}, 2, file, error));
        EXPECT_TRUE(Inflate(file[0].pieces, bytes.size()) == bytes);
        exporter::CStreamDeflater deflater(2);
        ASSERT_TRUE(deflater.Write(bytes));
        exporter::DeflatedStretch streamed;
        ASSERT_TRUE(deflater.Finish(streamed));
        EXPECT_TRUE(streamed.pieces == file[0].pieces);
        // Numbered from one, the other deflater takes every block.
        exporter::CStreamDeflater odd(2, 1);
        ASSERT_TRUE(odd.Write(bytes));
        exporter::DeflatedStretch shifted;
        ASSERT_TRUE(odd.Finish(shifted));
        EXPECT_FALSE(shifted.pieces == file[0].pieces);
        EXPECT_EQ(shifted.crc, file[0].crc);
        EXPECT_TRUE(Inflate(shifted.pieces, bytes.size()) == bytes);
    }
}

TEST(DeflateStretches, AFileMissingOrCutShortIsAnError) {
    TempDir dir;
    std::vector<exporter::DeflatedStretch> deflated;
    int error = 0;
    EXPECT_FALSE(exporter::DeflateStretches(dir.File("none.kml"), {{0, 10}}, 2, deflated, error));
    EXPECT_EQ(error, ENOENT);
    // A file shorter than the stretch asked for.
    testsupport::WriteFile(dir.File("short.kml"), "<kml/>");
    EXPECT_FALSE(
        exporter::DeflateStretches(dir.File("short.kml"), {{0, 4 << 20}}, 2, deflated, error));
    EXPECT_NE(error, 0);
}

// A document written into the deflater in pieces of any size, on any number of threads, makes
// the stream DeflateStretches makes of the same bytes in a file: blocks cut at the same places,
// whatever the writes; an empty document and one ending exactly on a block included.
TEST(CStreamDeflater, StreamsWhatDeflateStretchesMakesOfTheFile) {
    TempDir dir;
    const std::string blocks = Placemarks(std::size_t{2} << 20);
    for (const std::string& text : {Placemarks((std::size_t{2} << 20) + 4321), blocks,
                                    std::string("<kml/>"), std::string()}) {
        SCOPED_TRACE(text.size());
        testsupport::WriteFile(dir.File("doc.kml"), text);
        std::vector<exporter::DeflatedStretch> file;
        int error = 0;
        ASSERT_TRUE(
            exporter::DeflateStretches(dir.File("doc.kml"), {{0, text.size()}}, 1, file, error));
        for (const unsigned threads : {1u, 3u}) {
            for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65537}}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, writes of " +
                             std::to_string(piece));
                exporter::CStreamDeflater deflater(threads);
                for (std::size_t at = 0; at < text.size(); at += piece) {
                    ASSERT_TRUE(deflater.Write(std::string_view(text).substr(at, piece)));
                }
                exporter::DeflatedStretch streamed;
                ASSERT_TRUE(deflater.Finish(streamed));
                EXPECT_EQ(deflater.GetError(), 0);
                EXPECT_EQ(streamed.size, text.size());
                EXPECT_EQ(streamed.crc, file[0].crc);
                EXPECT_EQ(streamed.compressedSize, file[0].compressedSize);
                EXPECT_TRUE(streamed.pieces == file[0].pieces);
                EXPECT_TRUE(Inflate(streamed.pieces, text.size()) == text);
                EXPECT_FALSE(deflater.Write("more"));
            }
        }
    }
}

// Cut into pieces, the stream makes what DeflateStretches makes of the same pieces lying one
// after another in a file, on any number of threads and whatever the writes; pieces that are
// empty, of one byte, exactly a block, and many blocks long, and archives of them packed alike.
TEST(CStreamDeflater, PiecesAreDeflatedAsTheStretchesOfTheirFile) {
    TempDir dir;
    const std::vector<std::size_t> sizes = {
        70000, 0, 1, std::size_t{1} << 20, (std::size_t{2} << 20) + 999, 5, 300000};
    const std::string text =
        Placemarks(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}));
    testsupport::WriteFile(dir.File("doc.kml"), text);
    std::vector<exporter::FileStretch> stretches;
    std::vector<exporter::KmzEntry> entries;
    std::uint64_t offset = 0;
    for (const std::size_t size : sizes) {
        stretches.push_back({offset, size});
        entries.push_back({"tiles/" + std::to_string(entries.size()) + ".kml", offset, size});
        offset += size;
    }
    std::vector<exporter::DeflatedStretch> file;
    int error = 0;
    ASSERT_TRUE(exporter::DeflateStretches(dir.File("doc.kml"), stretches, 1, file, error));
    platform::COutputFile fromFile;
    ASSERT_TRUE(fromFile.Open(dir.File("file.kmz")));
    ASSERT_TRUE(exporter::WriteKmzEntries(dir.File("doc.kml"), entries, 1700000000, fromFile, error,
                                          {}, 1));
    ASSERT_TRUE(fromFile.Commit());
    for (const unsigned threads : {1u, 3u}) {
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4099}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, writes of " + std::to_string(piece));
            exporter::CStreamDeflater deflater(threads);
            for (std::size_t s = 0; s < stretches.size(); ++s) {
                if (s > 0) deflater.EndPiece();
                const std::string_view bytes =
                    std::string_view(text).substr(stretches[s].offset, stretches[s].length);
                for (std::size_t at = 0; at < bytes.size(); at += piece) {
                    ASSERT_TRUE(deflater.Write(bytes.substr(at, piece)));
                }
            }
            std::vector<exporter::DeflatedStretch> streamed;
            ASSERT_TRUE(deflater.Finish(streamed));
            ASSERT_EQ(streamed.size(), file.size());
            for (std::size_t s = 0; s < file.size(); ++s) {
                SCOPED_TRACE(s);
                EXPECT_EQ(streamed[s].size, file[s].size);
                EXPECT_EQ(streamed[s].crc, file[s].crc);
                EXPECT_TRUE(streamed[s].pieces == file[s].pieces);
            }
            platform::COutputFile packed;
            ASSERT_TRUE(packed.Open(dir.File("streamed.kmz")));
            ASSERT_TRUE(exporter::WriteKmzEntriesDeflated(entries, std::move(streamed), 1700000000,
                                                          packed, error));
            ASSERT_TRUE(packed.Commit());
            EXPECT_TRUE(ReadFile(dir.File("streamed.kmz")) == ReadFile(dir.File("file.kmz")));
        }
    }
    // A stream cut into pieces is not one document.
    exporter::CStreamDeflater cut(2);
    ASSERT_TRUE(cut.Write("<kml/>"));
    cut.EndPiece();
    ASSERT_TRUE(cut.Write("<kml/>"));
    exporter::DeflatedStretch whole;
    EXPECT_FALSE(cut.Finish(whole));
}

// A deflater dropped halfway, helpers busy, lets its threads go.
TEST(CStreamDeflater, DroppedBeforeTheEndStopsItsHelpers) {
    const std::string text = Placemarks(std::size_t{6} << 20);
    for (const unsigned threads : {2u, 4u}) {
        exporter::CStreamDeflater deflater(threads);
        EXPECT_TRUE(deflater.Write(text));
    }
}

bool PackWith(unsigned threads, const std::string& kml, const std::string& kmz, bool entries) {
    platform::COutputFile output;
    if (!output.Open(kmz)) return false;
    int error = 0;
    const std::vector<exporter::KmzFile> extra = {{"files/a.txt", "beside"}};
    const std::uint64_t size = ReadFile(kml).size();
    const std::vector<exporter::KmzEntry> pieces = {{"doc.kml", 0, size / 3},
                                                    {"1/0.kml", size / 3, size - size / 3}};
    const bool packed =
        entries ? exporter::WriteKmzEntries(kml, pieces, 1700000000, output, error, extra, threads)
                : exporter::WriteKmz(kml, 1700000000, output, error, extra, threads);
    return packed && output.Commit();
}

// Archives of a document many blocks long, whole or in entries: libzip reads every entry
// back to the document's bytes, unzip tests them clean, and the bytes are the same on one
// thread as on several.
TEST(WriteKmz, DeflatedDocumentsReadBackWholeOnAnyThreadCount) {
    TempDir dir;
    const std::string text = Placemarks((std::size_t{5} << 20) + 77);
    testsupport::WriteFile(dir.File("doc.kml"), text);
    for (const bool entries : {false, true}) {
        SCOPED_TRACE(entries ? "entries" : "whole");
        const std::string one = dir.File(entries ? "e1.kmz" : "w1.kmz");
        const std::string four = dir.File(entries ? "e4.kmz" : "w4.kmz");
        ASSERT_TRUE(PackWith(1, dir.File("doc.kml"), one, entries));
        ASSERT_TRUE(PackWith(4, dir.File("doc.kml"), four, entries));
        EXPECT_TRUE(ReadFile(one) == ReadFile(four));
        const testsupport::ZipContents zip = testsupport::ReadZip(four);
        ASSERT_TRUE(zip.opened) << zip.error;
        std::string joined;
        for (const testsupport::ZipEntry& entry : zip.entries) {
            EXPECT_TRUE(entry.whole) << entry.name;
            if (entry.name == "files/a.txt") {
                EXPECT_EQ(entry.content, "beside");
                continue;
            }
            EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
            joined += entry.content;
        }
        EXPECT_EQ(zip.entries.size(), entries ? 3u : 2u);
        EXPECT_EQ(zip.entries.front().name, "doc.kml");
        EXPECT_TRUE(joined == text);
        EXPECT_EQ(std::system(("unzip -tqq '" + four + "' >/dev/null").c_str()), 0);
    }
    // The document deflated while written packs into the very archive its file makes.
    exporter::CStreamDeflater deflater(2);
    ASSERT_TRUE(deflater.Write(text));
    exporter::DeflatedStretch deflated;
    ASSERT_TRUE(deflater.Finish(deflated));
    platform::COutputFile output;
    ASSERT_TRUE(output.Open(dir.File("s.kmz")));
    int error = 0;
    const std::vector<exporter::KmzFile> extra = {{"files/a.txt", "beside"}};
    ASSERT_TRUE(exporter::WriteKmzDeflated(std::move(deflated), 1700000000, output, error, extra));
    ASSERT_TRUE(output.Commit());
    EXPECT_TRUE(ReadFile(dir.File("s.kmz")) == ReadFile(dir.File("w1.kmz")));
}

}  // namespace
