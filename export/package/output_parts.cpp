#include "export/package/output_parts.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file_system.h"
#include "platform/output_file.h"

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
                      const std::string& outputPath, ExportReport& report, int& error) {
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
    std::string index;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const WrittenPart& part = parts[i];
        const std::string path = PartPath(outputPath, static_cast<int>(i) + 1);
        platform::COutputFile file;
        if (!file.Open(path)) {
            error = file.GetError();
            return takeBack();
        }
        const bool written =
            kmz ? WriteKmzEntries(scratchPath, std::span<const KmzEntry>(&part.entry, 1), entryTime,
                                  file, error, images)
                : CopyRange(scratchPath, part.entry.offset, part.entry.length, file);
        if (!written || !file.Commit()) {
            if (error == 0) error = file.GetError() != 0 ? file.GetError() : EIO;
            file.Abort();
            return takeBack();
        }
        placed.push_back(path);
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
