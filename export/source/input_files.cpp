/*
 * Lists the paths a shapefile run may read, and finds an output that is one of them by comparing
 * file identities, so that paths spelt differently still match.
 */
#include "export/source/input_files.h"

#include "platform/file_system.h"

namespace exporter {

std::vector<std::string> InputFilesOf(std::string_view shapePath) {
    std::vector<std::string> files{std::string(shapePath)};
    for (const std::string_view extension :
         {".shp", ".SHP", ".shx", ".SHX", ".dbf", ".DBF", ".cpg", ".CPG", ".prj", ".PRJ"}) {
        files.push_back(platform::ReplaceExtension(shapePath, extension));
    }
    return files;
}

std::optional<InputClash> FindInputClash(std::span<const std::string> outputs,
                                         std::span<const std::string> inputs) {
    for (const std::string& output : outputs) {
        // "-" writes to standard output, which the shell may have opened on an input.
        const auto written =
            output == "-" ? platform::StandardOutputIdentity() : platform::IdentityOf(output);
        // An output without an identity cannot clash. Without this skip it would equal an input
        // that has none either, since two empty results compare equal.
        if (!written) continue;
        for (const std::string& input : inputs) {
            if (platform::IdentityOf(input) == written) {
                return InputClash{output, input};
            }
        }
    }
    return std::nullopt;
}

}  // namespace exporter
