#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "export/kml/split_document.h"
#include "export/package/kmz_archive.h"
#include "export/run_request.h"
#include "platform/byte_sink.h"
#include "platform/output_file.h"

namespace exporter {

// "out-3.kmz" for "out.kmz": the path of part number (from 1) of a split output.
[[nodiscard]] std::string PartPath(const std::string& outputPath, int number);
// "out-parts.txt" for "out.kmz": the index of a split output's parts.
[[nodiscard]] std::string PartsIndexPath(const std::string& outputPath);

// Writes a part of a split document into sink, whole, and fills its counts; false when a write
// failed (the sink holds its errno).
using PartDocumentWriter = std::function<bool(DocumentPart& part, platform::IByteSink& sink)>;

// Writes every part of a split document through writeDocument: a .kmz target's parts as
// archives of their own (doc.kml, deflated as it is written, and the images),
// a .kml target's as documents that share the images of the folder beside the target; then
// the index, one line per part (its file, placemarks, vertices and box, as writeDocument
// counted them). Each file goes through a temporary file renamed into place. Fills
// report.parts and report.partsIndex; false with errno in error when a write fails, and then
// every part this run put in place is removed again. Parts are written side by side on up to
// threads threads (0: one per usable core), so writeDocument is called from several at once.
[[nodiscard]] bool WriteOutputParts(std::vector<DocumentPart>& parts,
                                    const PartDocumentWriter& writeDocument, bool kmz,
                                    std::int64_t entryTime, std::span<const KmzFile> images,
                                    const std::string& outputPath, ExportReport& report, int& error,
                                    unsigned threads = 0);

}  // namespace exporter
