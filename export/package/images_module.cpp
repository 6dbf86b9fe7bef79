/*
 * Draws the built-in icons and the legend with cairo and Pango and returns them as PNG bytes in
 * memory. The engine reaches the two drawing calls through a constant table, handed out by the one
 * exported function at the end. Each call paints a surface of its own, tests cairo's status once
 * the drawing is done and then encodes the pixels. The legend is laid out twice, first to find the
 * image size and then to draw, so both passes must use the same fonts and spacing.
 */
#include "export/package/images_module.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/free_with.h"

namespace exporter {

namespace {

using platform::FreeWith;
using SurfacePtr = std::unique_ptr<cairo_surface_t, FreeWith<cairo_surface_destroy>>;
using ContextPtr = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;
using LayoutPtr = std::unique_ptr<PangoLayout, FreeWith<g_object_unref>>;
using FontMapPtr = std::unique_ptr<PangoFontMap, FreeWith<g_object_unref>>;
using PangoContextPtr = std::unique_ptr<PangoContext, FreeWith<g_object_unref>>;
using FontPtr = std::unique_ptr<PangoFontDescription, FreeWith<pango_font_description_free>>;

// cairo delivers the PNG in pieces, so each is appended to the string that EncodePng passes as
// closure.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::optional<std::string> EncodePng(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    std::string png;
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return png;
}

// Splits 0xRRGGBB into cairo's 0 to 1 range: 0xff8000 gives 1.0, about 0.502 and 0.
void SetRgb(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
}

// Only lays down the path; the caller fills and strokes it. The circle's radius is 32 / 2 - 3 =
// 13, so a 2 pixel outline reaches 14 and stays inside the image.
void IconPath(cairo_t* cr, IconShape shape) {
    constexpr double s = kIconSize;
    switch (shape) {
        case IconShape::Circle: cairo_arc(cr, s / 2, s / 2, s / 2 - 3, 0, 2 * M_PI); break;
        case IconShape::Square: cairo_rectangle(cr, 4, 4, s - 8, s - 8); break;
        case IconShape::Pin:
            // A round head over a point at the bottom centre, where the place is.
            cairo_move_to(cr, s / 2, s - 1.5);
            cairo_arc_negative(cr, s / 2, s / 3, s / 3 - 1.5, M_PI * 0.80, M_PI * 0.20);
            cairo_close_path(cr);
            break;
        // With no path the icon would come out fully transparent; DrawIcon in images.cpp turns
        // these shapes away first.
        case IconShape::Default:
        case IconShape::Url: break;
    }
}

// Pango layout of one line of text in the legend's font, drawn on cr.
LayoutPtr MakeLayout(PangoContext* context, cairo_t* cr, const PangoFontDescription* font,
                     const std::string& text) {
    // The context serves both the measuring and the drawing surface, so it takes on the settings
    // of cr before each layout is made.
    pango_cairo_update_context(cr, context);
    LayoutPtr layout(pango_layout_new(context));
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

std::optional<std::string> DrawIcon(IconShape shape) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    ContextPtr cr(cairo_create(surface.get()));
    IconPath(cr.get(), shape);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    // Keeps the path for the stroke below; a plain fill would clear it and leave no outline.
    cairo_fill_preserve(cr.get());
    cairo_set_source_rgb(cr.get(), 0.2, 0.2, 0.2);
    cairo_set_line_width(cr.get(), 2.0);
    cairo_stroke(cr.get());
    // A cairo context keeps its first error, so one test covers all the calls above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return EncodePng(surface.get());
}

std::optional<LegendImage> DrawLegend(const StylePlan& plan) {
    constexpr int kPad = 8;
    constexpr int kSwatch = 16;
    constexpr int kGap = 6;
    // A font map of the legend's own, released with everything it caches when the legend is
    // drawn, instead of the process-wide one that would keep its fonts for the program's life.
    const FontMapPtr fontMap(pango_cairo_font_map_new());
    const PangoContextPtr context(pango_font_map_create_context(fontMap.get()));
    FontPtr font(pango_font_description_from_string("Sans 11"));
    FontPtr titleFont(pango_font_description_from_string("Sans Bold 11"));
    // Measure on a scratch surface first; the image is then made to fit.
    SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    ContextPtr measure(cairo_create(scratch.get()));
    const auto sizeOf = [&](const PangoFontDescription* f, const std::string& text) {
        const LayoutPtr layout = MakeLayout(context.get(), measure.get(), f, text);
        int w = 0;
        int h = 0;
        pango_layout_get_pixel_size(layout.get(), &w, &h);
        return std::pair{w, h};
    };
    const auto [titleWidth, titleHeight] = sizeOf(titleFont.get(), plan.title);
    int width = titleWidth;
    std::vector<int> rowHeights;
    for (const StyleClass& c : plan.classes) {
        const auto [w, h] = sizeOf(font.get(), c.label);
        width = std::max(width, kSwatch + kGap + w);
        // A row is never lower than its swatch, even when the label is.
        rowHeights.push_back(std::max(h, kSwatch));
    }
    width += 2 * kPad;
    // An empty title still measures one line high, so the text is tested rather than the height.
    // With a title and two labels all 18 high, the height is 16 + 24 + 2 * 20 = 80.
    int height = 2 * kPad + (plan.title.empty() ? 0 : titleHeight + kGap);
    // The 2 pixels between rows must match the step at the end of the drawing loop.
    for (const int h : rowHeights) height += h + 2;

    LegendImage image;
    image.width = width;
    image.height = height;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    ContextPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 0.9);
    cairo_paint(cr.get());
    double y = kPad;
    if (!plan.title.empty()) {
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        cairo_move_to(cr.get(), kPad, y);
        const LayoutPtr layout = MakeLayout(context.get(), cr.get(), titleFont.get(), plan.title);
        pango_cairo_show_layout(cr.get(), layout.get());
        y += titleHeight + kGap;
    }
    for (std::size_t i = 0; i < plan.classes.size(); ++i) {
        const StyleClass& c = plan.classes[i];
        const double rowHeight = rowHeights[i];
        // The half pixel puts the 1 pixel outline on whole pixel columns: x runs from 8.5 to 23.5,
        // so the stroke covers 8 to 24.
        cairo_rectangle(cr.get(), kPad + 0.5, y + (rowHeight - kSwatch) / 2 + 0.5, kSwatch - 1,
                        kSwatch - 1);
        // A class without a colour gets a white swatch.
        SetRgb(cr.get(), c.color.value_or(0xffffff));
        cairo_fill_preserve(cr.get());
        cairo_set_source_rgb(cr.get(), 0.25, 0.25, 0.25);
        cairo_set_line_width(cr.get(), 1.0);
        cairo_stroke(cr.get());
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        const LayoutPtr layout = MakeLayout(context.get(), cr.get(), font.get(), c.label);
        int w = 0;
        int h = 0;
        // Measured again because rowHeights may hold the swatch's height instead of the text's: a
        // label 12 high in a row of 16 starts 2 pixels down.
        pango_layout_get_pixel_size(layout.get(), &w, &h);
        cairo_move_to(cr.get(), kPad + kSwatch + kGap, y + (rowHeight - h) / 2);
        pango_cairo_show_layout(cr.get(), layout.get());
        y += rowHeight + 2;
    }
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    auto png = EncodePng(surface.get());
    if (!png) return std::nullopt;
    image.png = std::move(*png);
    return image;
}

// Inside this unnamed namespace the two names mean the functions above, not those declared in
// images.h, which would call back into the loader.
constexpr ImagesModule kModule{kImagesInterface, DrawIcon, DrawLegend};

}  // namespace

}  // namespace exporter

// C linkage keeps the symbol equal to kImagesModuleEntry, by which the loader looks it up. The
// table is static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const exporter::ImagesModule*
zorvane_images_module() {
    return &exporter::kModule;
}
