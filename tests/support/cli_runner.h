#pragma once

#include <sys/resource.h>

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

// A conversion as the suites write it: RunCli by the name of what it does.
[[nodiscard]] inline CliResult Convert(const std::vector<std::string>& args) {
    return RunCli(args);
}

// The same in a forked child whose files may not grow past fileSizeLimit bytes (as on a disk
// that fills up halfway) and, when tmpDir is given, whose TMPDIR it is. Returns the exit code
// and standard error; the code is -1 when the child reported nothing.
[[nodiscard]] CliResult RunCliInChild(const std::vector<std::string>& args, rlim_t fileSizeLimit,
                                      const std::string& tmpDir = {});

}  // namespace testsupport
