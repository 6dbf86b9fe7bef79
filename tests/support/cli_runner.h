#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

// zorvane-convert with these arguments (without the program name), run in this process.
[[nodiscard]] CliResult RunCli(const std::vector<std::string>& args);

}  // namespace testsupport
