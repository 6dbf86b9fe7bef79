#include "export/package/output_parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/process.h"

namespace exporter {

namespace {

// Copies length bytes from offset of the file at path into output.
bool CopyRange(const std::string& path, std::uint64_t offset, std::uint64_t length,
               platform::COutputFile& output) {
    std::ifstream in(path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
    std::string buffer(std::size_t{1} << 16, '\0');
    while (length > 0) {
        const auto chunk =
            static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer.size()));
        if (!in.read(buffer.data(), chunk)) return false;
        if (!output.Write(std::string_view(buffer.data(), static_cast<std::size_t>(chunk))))
            return false;
        length -= static_cast<std::uint64_t>(chunk);
    }
    return true;
}

std::string Decimal(double value) {
    std::array<char, 32> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("?");
}

// The path without its extension, and the extension with its dot.
std::pair<std::string, std::string> SplitExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.rfind('.');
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

bool WriteOutputParts(const std::string& scratchPath, const std::vector<WrittenPart>& parts,
                      bool kmz, std::int64_t entryTime, std::span<const KmzFile> images,
                      const std::string& outputPath, ExportReport& report, int& error,
                      unsigned threads) {
    // Parts are packed side by side, each on one thread: a part is a block or two of deflate,
    // too little to share among threads, and there are many.
    std::vector<int> errors(parts.size(), 0);
    std::vector<char> done(parts.size(), 0);  // not vector<bool>: threads set neighbours
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < parts.size() && !failed; i = next++) {
            const WrittenPart& part = parts[i];
            platform::COutputFile file;
            int partError = 0;
            bool written = file.Open(PartPath(outputPath, static_cast<int>(i) + 1));
            if (written) {
                written =
                    kmz ? WriteKmzEntries(scratchPath, std::span<const KmzEntry>(&part.entry, 1),
                                          entryTime, file, partError, images, 1)
                        : CopyRange(scratchPath, part.entry.offset, part.entry.length, file);
                written = written && file.Commit();
            }
            if (!written) {
                if (partError == 0) partError = file.GetError() != 0 ? file.GetError() : EIO;
                file.Abort();
                errors[i] = partError;
                failed = true;
            }
            done[i] = written ? 1 : 0;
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
        const WrittenPart& part = parts[i];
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
