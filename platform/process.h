#pragma once

namespace platform {

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of killing the
// process, so the run can report it and remove its partial output.
void IgnoreBrokenPipes();

}  // namespace platform
