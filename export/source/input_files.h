#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

// Every file beside it that a run over the shapefile at shapePath may read: the path itself,
// then its .shp, .shx, .dbf, .cpg and .prj, each spelt with the extension in lower and in
// upper case as the readers look for them. A new kind of input joins this list, so that no
// output can ever replace it.
[[nodiscard]] std::vector<std::string> InputFilesOf(std::string_view shapePath);

// An output path that is the same file as an input, and that input, as the user named them.
struct InputClash {
    std::string output;
    std::string input;
};

// The first of outputs that is the same file as one of inputs, by device and inode, so other
// spellings, hard links and symbolic links are caught ("-" stands for standard output); none
// when every output is a file of its own or does not exist yet.
[[nodiscard]] std::optional<InputClash> FindInputClash(std::span<const std::string> outputs,
                                                       std::span<const std::string> inputs);

}  // namespace exporter
