#include "export/package/output_parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/process.h"

namespace exporter {

namespace {

// Shortest text that reads back as the same double, with a point whatever the locale: 0.1 gives
// "0.1".
std::string Decimal(double value) {
    std::array<char, 32> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("?");
}

// The path without its extension, and the extension with its dot.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only inside the last path component and not as its first character: "/a.b/out"
    // and "/a/.kmz" come back whole with an empty extension, while "/a/out.x.kmz" splits before
    // ".kmz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return {path, ""};
    }
    return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace

std::string PartPath(const std::string& outputPath, int number) {
    const auto [stem, extension] = SplitExtension(outputPath);
    return stem + "-" + std::to_string(number) + extension;
}

std::string PartsIndexPath(const std::string& outputPath) {
    return SplitExtension(outputPath).first + "-parts.txt";
}

bool WriteOutputParts(std::vector<DocumentPart>& parts, const PartDocumentWriter& writeDocument,
                      bool kmz, std::int64_t entryTime, std::span<const KmzFile> images,
                      const std::string& outputPath, ExportReport& report, int& error,
                      unsigned threads) {
    // Parts are put together and packed side by side, each on one thread: a part is a block or
    // two of deflate, too little to share among threads, and there are many.
    std::vector<int> errors(parts.size(), 0);
    std::vector<char> done(parts.size(), 0);  // not vector<bool>: threads set neighbours
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto writePart = [&](std::size_t i, int& partError) {
        platform::COutputFile file;
        if (!kmz) {
            if (file.Open(PartPath(outputPath, static_cast<int>(i) + 1)) &&
                writeDocument(parts[i], file) && file.Commit()) {
                return true;
            }
            partError = file.GetError();
            file.Abort();
            return false;
        }
        // An archive's document is deflated as its part is put together, on the part's own
        // thread, in the blocks a file of it would be cut into; it never touches the disk. A
        // part is two or three blocks: numbered from the part's own number, every other part
        // starts with the quick deflater, and the parts share it as one document's blocks do
        // (points_1m's 100 parts: 0.05 s less deflating, 1.3 % larger).
        CStreamDeflater deflater(1, i);
        DeflatedStretch deflated;
        if (!writeDocument(parts[i], deflater) || !deflater.Finish(deflated)) {
            partError = deflater.GetError();
            return false;
        }
        const bool written =
            file.Open(PartPath(outputPath, static_cast<int>(i) + 1)) &&
            WriteKmzDeflated(std::move(deflated), entryTime, file, partError, images) &&
            file.Commit();
        if (!written) {
            if (partError == 0) partError = file.GetError();
            file.Abort();
        }
        return written;
    };
    const auto work = [&] {
        for (std::size_t i = next++; i < parts.size() && !failed; i = next++) {
            int partError = 0;
            if (writePart(i, partError)) {
                done[i] = 1;
            } else {
                errors[i] = partError != 0 ? partError : EIO;
                failed = true;
            }
        }
    };
    const unsigned wanted = threads == 0 ? platform::UsableCores() : threads;
    const std::size_t helpers = std::min<std::size_t>(std::max(wanted, 1u), parts.size()) - 1;
    {
        std::vector<std::jthread> pool;
        for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
        work();
    }
    // A set of parts is whole or absent: a failure takes back the parts already in place, so
    // no run leaves some of the records looking like all of them.
    std::vector<std::string> placed;
    const auto takeBack = [&] {
        for (const std::string& path : placed) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        report.parts.clear();
        return false;
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (done[i]) placed.push_back(PartPath(outputPath, static_cast<int>(i) + 1));
    }
    if (failed) {
        error = *std::find_if(errors.begin(), errors.end(), [](int e) { return e != 0; });
        return takeBack();
    }
    std::string index;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const DocumentPart& part = parts[i];
        const std::string& path = placed[i];
        report.parts.push_back({path, part.placemarks, part.vertices});
        index += platform::FileName(path) + "\t" + std::to_string(part.placemarks) +
                 " placemarks\t" + std::to_string(part.vertices) + " vertices\twest " +
                 Decimal(part.box.xmin) + " south " + Decimal(part.box.ymin) + " east " +
                 Decimal(part.box.xmax) + " north " + Decimal(part.box.ymax) + "\n";
    }
    const std::string indexPath = PartsIndexPath(outputPath);
    platform::COutputFile file;
    if (!file.Open(indexPath) || !file.Write(index) || !file.Commit()) {
        error = file.GetError() != 0 ? file.GetError() : EIO;
        file.Abort();
        return takeBack();
    }
    report.partsIndex = indexPath;
    return true;
}

}  // namespace exporter
