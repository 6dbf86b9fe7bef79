/*
 * Holds a fixed table of colour schemes, looks them up by name and draws a requested number of
 * colours from one. A caller gets a Palette from FindPalette and hands it to PaletteColors, which
 * takes a prefix of a qualitative set or samples a ramp, blending neighbours with Mix. The table
 * and its colours are constant and live as long as the program, so the pointers and views handed
 * out need no owner.
 */
#include "export/plan/color_palettes.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace exporter {

namespace {

// The ColorBrewer schemes: the qualitative sets at their largest size, the sequential ramps at
// nine classes from light to dark.
constexpr std::array<std::uint32_t, 12> kSet3 = {0x8dd3c7, 0xffffb3, 0xbebada, 0xfb8072,
                                                 0x80b1d3, 0xfdb462, 0xb3de69, 0xfccde5,
                                                 0xd9d9d9, 0xbc80bd, 0xccebc5, 0xffed6f};
// Light and dark colours alternate here, as 0xa6cee3 and then 0x1f78b4, so an odd count ends on a
// light colour without its darker partner.
constexpr std::array<std::uint32_t, 12> kPaired = {0xa6cee3, 0x1f78b4, 0xb2df8a, 0x33a02c,
                                                   0xfb9a99, 0xe31a1c, 0xfdbf6f, 0xff7f00,
                                                   0xcab2d6, 0x6a3d9a, 0xffff99, 0xb15928};
// Order matters in the qualitative sets: PaletteColors takes colours from the front, so moving an
// entry changes what small counts get. The array's length is also the most colours the set can
// give.
constexpr std::array<std::uint32_t, 9> kSet1 = {0xe41a1c, 0x377eb8, 0x4daf4a, 0x984ea3, 0xff7f00,
                                                0xffff33, 0xa65628, 0xf781bf, 0x999999};
constexpr std::array<std::uint32_t, 8> kSet2 = {0x66c2a5, 0xfc8d62, 0x8da0cb, 0xe78ac3,
                                                0xa6d854, 0xffd92f, 0xe5c494, 0xb3b3b3};
constexpr std::array<std::uint32_t, 8> kDark2 = {0x1b9e77, 0xd95f02, 0x7570b3, 0xe7298a,
                                                 0x66a61e, 0xe6ab02, 0xa6761d, 0x666666};
constexpr std::array<std::uint32_t, 8> kAccent = {0x7fc97f, 0xbeaed4, 0xfdc086, 0xffff99,
                                                  0x386cb0, 0xf0027f, 0xbf5b17, 0x666666};
constexpr std::array<std::uint32_t, 9> kPastel1 = {0xfbb4ae, 0xb3cde3, 0xccebc5, 0xdecbe4, 0xfed9a6,
                                                   0xffffcc, 0xe5d8bd, 0xfddaec, 0xf2f2f2};
constexpr std::array<std::uint32_t, 8> kPastel2 = {0xb3e2cd, 0xfdcdac, 0xcbd5e8, 0xf4cae4,
                                                   0xe6f5c9, 0xfff2ae, 0xf1e2cc, 0xcccccc};

using Ramp = std::array<std::uint32_t, 9>;
// Ramps must run from light to dark. Entries 0 and 8 come back unchanged for any count above one,
// and entry 4, here 0xfd8d3c, is the answer for a count of one.
constexpr Ramp kYlOrRd = {0xffffcc, 0xffeda0, 0xfed976, 0xfeb24c, 0xfd8d3c,
                          0xfc4e2a, 0xe31a1c, 0xbd0026, 0x800026};
constexpr Ramp kYlOrBr = {0xffffe5, 0xfff7bc, 0xfee391, 0xfec44f, 0xfe9929,
                          0xec7014, 0xcc4c02, 0x993404, 0x662506};
constexpr Ramp kYlGnBu = {0xffffd9, 0xedf8b1, 0xc7e9b4, 0x7fcdbb, 0x41b6c4,
                          0x1d91c0, 0x225ea8, 0x253494, 0x081d58};
constexpr Ramp kYlGn = {0xffffe5, 0xf7fcb9, 0xd9f0a3, 0xaddd8e, 0x78c679,
                        0x41ab5d, 0x238443, 0x006837, 0x004529};
constexpr Ramp kGnBu = {0xf7fcf0, 0xe0f3db, 0xccebc5, 0xa8ddb5, 0x7bccc4,
                        0x4eb3d3, 0x2b8cbe, 0x0868ac, 0x084081};
constexpr Ramp kBuGn = {0xf7fcfd, 0xe5f5f9, 0xccece6, 0x99d8c9, 0x66c2a4,
                        0x41ae76, 0x238b45, 0x006d2c, 0x00441b};
constexpr Ramp kPuBuGn = {0xfff7fb, 0xece2f0, 0xd0d1e6, 0xa6bddb, 0x67a9cf,
                          0x3690c0, 0x02818a, 0x016c59, 0x014636};
constexpr Ramp kPuBu = {0xfff7fb, 0xece7f2, 0xd0d1e6, 0xa6bddb, 0x74a9cf,
                        0x3690c0, 0x0570b0, 0x045a8d, 0x023858};
constexpr Ramp kBuPu = {0xf7fcfd, 0xe0ecf4, 0xbfd3e6, 0x9ebcda, 0x8c96c6,
                        0x8c6bb1, 0x88419d, 0x810f7c, 0x4d004b};
constexpr Ramp kRdPu = {0xfff7f3, 0xfde0dd, 0xfcc5c0, 0xfa9fb5, 0xf768a1,
                        0xdd3497, 0xae017e, 0x7a0177, 0x49006a};
constexpr Ramp kPuRd = {0xf7f4f9, 0xe7e1ef, 0xd4b9da, 0xc994c7, 0xdf65b0,
                        0xe7298a, 0xce1256, 0x980043, 0x67001f};
constexpr Ramp kOrRd = {0xfff7ec, 0xfee8c8, 0xfdd49e, 0xfdbb84, 0xfc8d59,
                        0xef6548, 0xd7301f, 0xb30000, 0x7f0000};
constexpr Ramp kPurples = {0xfcfbfd, 0xefedf5, 0xdadaeb, 0xbcbddc, 0x9e9ac8,
                           0x807dba, 0x6a51a3, 0x54278f, 0x3f007d};
constexpr Ramp kBlues = {0xf7fbff, 0xdeebf7, 0xc6dbef, 0x9ecae1, 0x6baed6,
                         0x4292c6, 0x2171b5, 0x08519c, 0x08306b};
constexpr Ramp kGreens = {0xf7fcf5, 0xe5f5e0, 0xc7e9c0, 0xa1d99b, 0x74c476,
                          0x41ab5d, 0x238b45, 0x006d2c, 0x00441b};
constexpr Ramp kOranges = {0xfff5eb, 0xfee6ce, 0xfdd0a2, 0xfdae6b, 0xfd8d3c,
                           0xf16913, 0xd94801, 0xa63603, 0x7f2704};
constexpr Ramp kReds = {0xfff5f0, 0xfee0d2, 0xfcbba1, 0xfc9272, 0xfb6a4a,
                        0xef3b2c, 0xcb181d, 0xa50f15, 0x67000d};
// Three classes from this ramp sample positions 0, 4 and 8, giving 0xffffff, 0x969696 and
// 0x000000.
constexpr Ramp kGreys = {0xffffff, 0xf0f0f0, 0xd9d9d9, 0xbdbdbd, 0x969696,
                         0x737373, 0x525252, 0x252525, 0x000000};

// The qualitative sets stand first because PaletteNames lists the table as it stands. The size
// must match the number of rows: too small does not compile, and too large leaves nameless,
// colourless palettes at the end.
const std::array<Palette, 26> kPalettes = {{
    {"Set3", true, kSet3},       {"Paired", true, kPaired},   {"Set1", true, kSet1},
    {"Set2", true, kSet2},       {"Dark2", true, kDark2},     {"Accent", true, kAccent},
    {"Pastel1", true, kPastel1}, {"Pastel2", true, kPastel2}, {"YlOrRd", false, kYlOrRd},
    {"YlOrBr", false, kYlOrBr},  {"YlGnBu", false, kYlGnBu},  {"YlGn", false, kYlGn},
    {"GnBu", false, kGnBu},      {"BuGn", false, kBuGn},      {"PuBuGn", false, kPuBuGn},
    {"PuBu", false, kPuBu},      {"BuPu", false, kBuPu},      {"RdPu", false, kRdPu},
    {"PuRd", false, kPuRd},      {"OrRd", false, kOrRd},      {"Purples", false, kPurples},
    {"Blues", false, kBlues},    {"Greens", false, kGreens},  {"Oranges", false, kOranges},
    {"Reds", false, kReds},      {"Greys", false, kGreys},
}};

// Blends each 8-bit channel on its own. With t from 0 to 1 a rounded channel stays within 0..255,
// so it cannot spill into its neighbour. Halfway between 0xffffff and 0xf0f0f0 a channel is 247.5,
// rounded to 248, which gives 0xf8f8f8.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, double t) {
    std::uint32_t mixed = 0;
    for (const int shift : {16, 8, 0}) {
        const double ca = static_cast<double>((a >> shift) & 0xff);
        const double cb = static_cast<double>((b >> shift) & 0xff);
        mixed |= static_cast<std::uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return mixed;
}

}  // namespace

// The whole table is tried for an exact match before case is ignored, so an exact name wins
// wherever it stands. Returns null for an unknown name.
const Palette* FindPalette(std::string_view name) {
    for (const Palette& p : kPalettes) {
        if (p.name == name) return &p;
    }
    for (const Palette& p : kPalettes) {
        // The lengths must agree first, as strncasecmp looks at no more than the given number of
        // characters: without this "set" would match "Set3". It also keeps the comparison within
        // both views, which need not end in a null.
        if (p.name.size() == name.size() &&
            strncasecmp(p.name.data(), name.data(), name.size()) == 0) {
            return &p;
        }
    }
    return nullptr;
}

std::vector<std::string_view> PaletteNames() {
    std::vector<std::string_view> names;
    for (const Palette& p : kPalettes) names.push_back(p.name);
    return names;
}

// A ramp gives exactly count colours, but a qualitative set may give fewer: asking Set2 for 10
// returns its 8. A count of zero or less gives an empty list.
std::vector<std::uint32_t> PaletteColors(const Palette& palette, int count) {
    std::vector<std::uint32_t> colors;
    if (count <= 0 || palette.colors.empty()) return colors;
    const std::size_t stored = palette.colors.size();
    if (palette.qualitative) {
        const std::size_t n = std::min(static_cast<std::size_t>(count), stored);
        colors.assign(palette.colors.begin(), palette.colors.begin() + static_cast<long>(n));
        return colors;
    }
    // Leaving here also keeps the division by count - 1 below from dividing by zero.
    if (count == 1) return {palette.colors[stored / 2]};
    // A single class takes the middle of the ramp; more spread from end to end, so the
    // lightest and darkest classes stay as far apart as the scheme allows.
    for (int i = 0; i < count; ++i) {
        // The position along the stored colours, as a fraction. For nine stored colours and a
        // count of 4 it runs 0, 2.67, 5.33, 8, so the second class lies two thirds of the way from
        // entry 2 to entry 3. Multiplying before dividing makes the last position exactly 8.
        const double at = static_cast<double>(i) * static_cast<double>(stored - 1) /
                          static_cast<double>(count - 1);
        const auto low = static_cast<std::size_t>(std::floor(at));
        // At the last sample low is already the final entry; the cap keeps high inside the array,
        // and the blend fraction is 0 there.
        const std::size_t high = std::min(low + 1, stored - 1);
        colors.push_back(Mix(palette.colors[low], palette.colors[high], at - std::floor(at)));
    }
    return colors;
}

}  // namespace exporter
