#pragma once

namespace platform {

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of killing the
// process, so the run can report it and remove its partial output.
void IgnoreBrokenPipes();

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead of killing the
// process with SIGXFSZ, for the same reason.
void IgnoreFileSizeLimitSignals();

// The processors this process may run on: those of its affinity mask (taskset, a container's
// CPU set), else those online; at least 1.
[[nodiscard]] unsigned UsableCores();

}  // namespace platform
