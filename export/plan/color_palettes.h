#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace exporter {

// A named colour scheme: qualitative sets for categories, sequential ramps (light to dark) for
// ordered classes. Colours are 0xRRGGBB.
struct Palette {
    std::string_view name;
    bool qualitative = false;
    std::span<const std::uint32_t> colors;
};

// The scheme of that name (exact, then without regard to case); none when unknown.
[[nodiscard]] const Palette* FindPalette(std::string_view name);
// Every scheme's name, qualitative ones first.
[[nodiscard]] std::vector<std::string_view> PaletteNames();

// count colours from a scheme. A qualitative set gives its first count colours (never more than
// it has); a sequential ramp is sampled evenly from its lightest to its darkest colour, between
// its stored colours when count exceeds them.
[[nodiscard]] std::vector<std::uint32_t> PaletteColors(const Palette& palette, int count);

}  // namespace exporter
