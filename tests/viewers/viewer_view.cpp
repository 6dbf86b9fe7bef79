/*
 * Opens a document in one viewer by running an outside program and turns what it prints into a
 * ViewerView. OpenInViewer picks one of two routes: for GDAL the text of ogrinfo is parsed line by
 * line, for the browser viewers a Node script prints its result as JSON. Both go through Run, so
 * paths are quoted for the shell first. OpenInViewer does not look for the tools itself; callers
 * ask MissingFor beforehand. Output that cannot be read comes back as an error text in the view.
 */
#include "tests/viewers/viewer_view.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/support/files.h"

#ifndef ZORVANE_VIEWERS_SOURCE
#error "ZORVANE_VIEWERS_SOURCE names the folder of the viewer runner"
#endif
#ifndef ZORVANE_VIEWERS_MODULES
#error "ZORVANE_VIEWERS_MODULES names the folder tests/viewers/install fills"
#endif

namespace viewers {

namespace {

// Inside single quotes the shell treats nothing but the closing quote as special, so a quote in
// the text ends the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Standard output of a shell command, and whether it exited 0.
std::pair<std::string, bool> Run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {{}, false};
    std::string output;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    // Reads to the end of the output before pclose waits for the command, so the child cannot
    // block on a full pipe.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    return {output, ::pclose(pipe) == 0};
}

// An empty CHROMIUM counts as unset and gives the default path.
std::string Chromium() {
    const char* chosen = std::getenv("CHROMIUM");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/bin/chromium";
}

// Whether node_modules holds the versions package.json pins.
std::string MissingModules() {
    const std::string modules = std::string(ZORVANE_VIEWERS_MODULES) + "/node_modules/";
    // With exceptions turned off, a parse error yields a discarded value, which is tested for
    // below.
    const auto pins = nlohmann::json::parse(
        testsupport::ReadFile(std::string(ZORVANE_VIEWERS_SOURCE) + "/package.json"), nullptr,
        false);
    if (pins.is_discarded()) return "tests/viewers/package.json does not parse";
    for (const auto& [name, version] : pins["dependencies"].items()) {
        const std::string installed = modules + name + "/package.json";
        const auto found =
            std::filesystem::exists(installed)
                ? nlohmann::json::parse(testsupport::ReadFile(installed), nullptr, false)
                : nlohmann::json();
        // A module that is absent (null) or whose package.json does not parse (discarded) is no
        // object, and is reported like a wrong version. Versions are compared as exact text, so a
        // pin must be a plain version: a range such as ^1.2.3 would not match an installed 1.2.3.
        if (!found.is_object() || found.value("version", "") != version.get<std::string>()) {
            return name + " " + version.get<std::string>() + " is not installed in " + modules +
                   " (run tests/viewers/install BUILD_DIR)";
        }
    }
    return {};
}

ViewerView FromRunner(const std::string& output) {
    ViewerView view;
    const auto json = nlohmann::json::parse(output, nullptr, false);
    // Covers empty output too, as from a runner that was killed before it printed anything.
    if (!json.is_object()) {
        view.error = "the runner printed no result: " + output.substr(0, 300);
        return view;
    }
    // A result without this key counts as a failed run.
    view.ok = json.value("ok", false);
    view.error = json.value("error", "");
    for (const auto& note : json.value("notes", nlohmann::json::array())) {
        view.notes.push_back(note.get<std::string>());
    }
    for (const auto& p : json.value("placemarks", nlohmann::json::array())) {
        ShownPlacemark shown;
        // name, colour and begin may be null, which becomes an empty string, but the keys have to
        // be there: operator[] on a constant object supplies no default, as value() does for the
        // other fields.
        shown.name = p["name"].is_string() ? p["name"].get<std::string>() : "";
        shown.kind = p.value("kind", "");
        shown.shown = p.value("shown", false);
        const std::string icon = p.value("icon", "none");
        shown.icon = icon == "own"       ? PointIcon::Own
                     : icon == "default" ? PointIcon::Default
                                         : PointIcon::None;
        shown.colour = p["colour"].is_string() ? p["colour"].get<std::string>() : "";
        shown.described = p.value("described", false);
        shown.begin = p["begin"].is_string() ? p["begin"].get<std::string>() : "";
        view.placemarks.push_back(std::move(shown));
    }
    return view;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which the bytes of non-ASCII text can be as plain
    // char, hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The colour after key (such as "c:#") in an OGR style string, as rrggbbaa.
std::string StyleColour(const std::string& style, const std::string& tool, const std::string& key) {
    // Looks inside the named tool's parentheses and nowhere else. In
    // PEN(c:#000000FF);BRUSH(fc:#FF8800CC), BRUSH with "fc:#" gives ff8800cc; a key found after
    // the closing parenthesis belongs to another tool and is refused.
    const std::size_t start = style.find(tool + "(");
    if (start == std::string::npos) return {};
    const std::size_t end = style.find(')', start);
    const std::size_t at = style.find(key, start);
    if (at == std::string::npos || at > end) return {};
    std::string colour = Lower(style.substr(at + key.size(), 8));
    if (colour.size() == 6) colour += "ff";
    return colour;
}

// A feature as ogrinfo prints it: its fields, its style string and its geometry's type.
void EndFeature(ViewerView& view, ShownPlacemark& feature, const std::string& style, bool open) {
    // No feature is pending before the first one or after a layer's header.
    if (!open) return;
    // ogrinfo draws nothing, so having a geometry stands for being shown.
    feature.shown = feature.kind != "none";
    if (!style.empty() && style.front() == '@') {
        view.notes.push_back("'" + feature.name + "': style left a reference: " + style);
    } else if (feature.kind == "point") {
        feature.icon = style.find("id:") != std::string::npos ? PointIcon::Own : PointIcon::None;
        feature.colour = StyleColour(style, "SYMBOL", "c:#");
    } else if (feature.kind == "polygon") {
        feature.colour = StyleColour(style, "BRUSH", "fc:#");
    } else if (feature.kind == "line") {
        feature.colour = StyleColour(style, "PEN", "c:#");
    }
    view.placemarks.push_back(std::move(feature));
}

// QGIS asks GDAL for the default KML driver, LIBKML; the plain KML driver is skipped so that a
// file LIBKML refuses is not read by the other one. Style references into the document are
// resolved as GDAL can (LIBKML_RESOLVE_STYLE); one that stays "@..." draws no colour.
ViewerView ReadWithLibkml(const std::string& path, int timeoutSeconds) {
    ViewerView view;
    const auto [output, exited] =
        Run("LIBKML_RESOLVE_STYLE=YES timeout -k 5 " + std::to_string(timeoutSeconds) +
            " ogrinfo --config GDAL_SKIP KML -ro -al -geom=SUMMARY " + ShellQuoted(path) + " 2>&1");
    // Exit status 0 is not enough: the line naming the driver proves that LIBKML did the reading.
    // A run stopped by timeout exits non-zero and ends here too.
    if (!exited || output.find("using driver `LIBKML' successful") == std::string::npos) {
        view.error = "ogrinfo could not read it with LIBKML: " + output.substr(0, 300);
        return view;
    }
    // The three line shapes looked for are, for example, "OGRFeature(sites):12", "  Name (String)
    // = Site 0001" and "  POLYGON : 17 points".
    static const std::regex kFeature(R"(^OGRFeature\(.*\):-?\d+$)");
    static const std::regex kField(R"(^  (\S+) \((\w+)\) = (.*)$)");
    static const std::regex kGeometry(R"(^  ([A-Z]+)(?: Z| M| ZM)? :)");
    std::istringstream lines(output);
    std::string line;
    ShownPlacemark feature;
    std::string style;
    bool open = false;
    std::smatch match;
    while (std::getline(lines, line)) {
        // Nothing marks the end of a feature, so the next feature or layer header closes the one
        // before it. A layer header leaves open false, and the layer's own description is skipped
        // up to its first feature.
        if (std::regex_match(line, kFeature) || line.starts_with("Layer name: ")) {
            EndFeature(view, feature, style, open);
            feature = {};
            feature.kind = "none";
            style.clear();
            open = !line.starts_with("Layer name: ");
        } else if (!open) {
            continue;
        } else if (line.starts_with("  Style = ")) {
            style = line.substr(10);
        } else if (std::regex_match(line, match, kField)) {
            const std::string field = Lower(match[1]);
            const std::string value = match[3] == "(null)" ? "" : std::string(match[3]);
            if (field == "name") feature.name = value;
            if (field == "description") feature.described = !value.empty();
            // Either field can hold the time; the first that is not empty wins.
            if ((field == "timestamp" || field == "begin") && feature.begin.empty()) {
                feature.begin = value;
            }
        } else if (std::regex_search(line, match, kGeometry)) {
            const std::string type = match[1];
            // Matches part of the type's name, so MULTIPOLYGON counts as polygon and MULTIPOINT as
            // point.
            feature.kind = type.find("POINT") != std::string::npos        ? "point"
                           : type.find("POLYGON") != std::string::npos    ? "polygon"
                           : type.find("LINESTRING") != std::string::npos ? "line"
                                                                          : "other";
        }
    }
    // The last feature has no header after it, so it would be lost without this call.
    EndFeature(view, feature, style, open);
    view.ok = true;
    return view;
}

}  // namespace

// The name is also the runner's --viewer argument and part of the test names, so a change here has
// to suit both.
std::string_view ViewerName(Viewer viewer) {
    switch (viewer) {
        case Viewer::OpenLayers: return "openlayers";
        case Viewer::Cesium: return "cesium";
        case Viewer::Gdal: return "gdal";
    }
    return {};
}

bool ReadsTime(Viewer viewer) { return viewer != Viewer::OpenLayers; }

// Returns the first thing lacking, as a reason to print, or an empty string when the viewer can
// run.
std::string MissingFor(Viewer viewer) {
    if (viewer == Viewer::Gdal) {
        const auto [formats, ran] = Run("ogrinfo --formats 2>/dev/null");
        if (!ran) return "no ogrinfo (gdal-bin)";
        return formats.find("LIBKML") == std::string::npos ? "GDAL without its LIBKML driver" : "";
    }
    if (!Run("command -v node >/dev/null").second) return "no node";
    if (!std::filesystem::exists(Chromium())) return "no Chromium at " + Chromium();
    return MissingModules();
}

ViewerView OpenInViewer(Viewer viewer, const std::string& path, int timeoutSeconds) {
    if (viewer == Viewer::Gdal) return ReadWithLibkml(path, timeoutSeconds);
    // The runner gives up a little before the child is killed, to report what it had.
    const std::string command = "timeout -k 10 " + std::to_string(timeoutSeconds + 15) + " node " +
                                ShellQuoted(std::string(ZORVANE_VIEWERS_SOURCE) + "/runner.mjs") +
                                " --modules " + ShellQuoted(ZORVANE_VIEWERS_MODULES) +
                                " --viewer " + std::string(ViewerName(viewer)) + " --timeout " +
                                std::to_string(timeoutSeconds) + " " + ShellQuoted(path);
    // The exit status is dropped: success is read from the JSON, which can also carry an error and
    // notes.
    return FromRunner(Run(command).first);
}

}  // namespace viewers
