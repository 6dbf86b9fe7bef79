#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/package/parallel_deflate.h"
#include "platform/output_file.h"

namespace exporter {

// True when the path ends in ".kmz", in any case.
[[nodiscard]] bool IsKmzPath(std::string_view path);

// A file packed beside the document, such as an image it refers to by a relative path.
struct KmzFile {
    std::string name;  // the path inside the archive
    std::string bytes;
};

// Packs the finished KML document at kmlPath into a zip archive, as the entry "doc.kml"
// (deflate), followed by the extra entries, and writes the archive through output (not
// committed here). The document is deflated on up to threads threads (0: every usable core);
// the archive's bytes do not depend on how many. Every entry is dated entryTime (seconds since
// 1970, kept as its UTC reading) with the same attributes, so the same document makes the same
// archive. False when libzip or a write fails; error then holds an errno value.
[[nodiscard]] bool WriteKmz(const std::string& kmlPath, std::int64_t entryTime,
                            platform::COutputFile& output, int& error,
                            std::span<const KmzFile> extra = {}, unsigned threads = 0);

// Packs a document deflated already (by CStreamDeflater) into an archive as WriteKmz does,
// without a file of it: the same bytes WriteKmz makes of the document.
[[nodiscard]] bool WriteKmzDeflated(DeflatedStretch document, std::int64_t entryTime,
                                    platform::COutputFile& output, int& error,
                                    std::span<const KmzFile> extra = {});

// One entry of an archive made of pieces of one file: its name and its bytes there.
struct KmzEntry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // above 0
};

// Packs pieces of the file at path into a zip archive, each as an entry of its own (deflate),
// in the order given (a viewer opens the first document), followed by the extra files, and
// writes the archive through output like WriteKmz. Entries are deflated side by side.
[[nodiscard]] bool WriteKmzEntries(const std::string& path, std::span<const KmzEntry> entries,
                                   std::int64_t entryTime, platform::COutputFile& output,
                                   int& error, std::span<const KmzFile> extra = {},
                                   unsigned threads = 0);

// Packs entries deflated already (the pieces of a CStreamDeflater, in the order of entries,
// whose names they take) as WriteKmzEntries packs them from a file: the same archive.
[[nodiscard]] bool WriteKmzEntriesDeflated(std::span<const KmzEntry> entries,
                                           std::vector<DeflatedStretch> deflated,
                                           std::int64_t entryTime, platform::COutputFile& output,
                                           int& error, std::span<const KmzFile> extra = {});

}  // namespace exporter
