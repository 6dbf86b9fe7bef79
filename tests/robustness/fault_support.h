#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cli_runner.h"

// Helpers of the fault tests: editing the bytes of files that shapelib wrote.
namespace faults {

using testsupport::CliResult;
using testsupport::RunCli;

// Overwrites bytes of a file in place: integers as the shapefile formats store them.
void PutBigEndian32(const std::string& path, std::size_t offset, std::uint32_t value);
void PutLittleEndian32(const std::string& path, std::size_t offset, std::uint32_t value);
void PutLittleEndian16(const std::string& path, std::size_t offset, std::uint16_t value);
void PutByte(const std::string& path, std::size_t offset, std::uint8_t value);
void Truncate(const std::string& path, std::size_t size);


[[nodiscard]] int CountOf(std::string_view text, std::string_view what);

}  // namespace faults
