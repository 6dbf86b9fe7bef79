// Converted documents opened in the viewers people open them in, and what each viewer shows of
// every record: drawn exactly once, named, in the colour of its class, with its description and
// time. Each row of kRows is one document and the viewers it is opened in; a viewer's known
// faults name the check that fails today and why, and the test fails once that check passes.
#include <gtest/gtest.h>

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"
#include "tests/viewers/document_truth.h"
#include "tests/viewers/viewer_view.h"

namespace {

using testsupport::TempDir;
using viewers::Viewer;

// What a row asks of every record; every row asks that each is drawn once and named.
enum Check : unsigned { kRecords = 1, kNames = 2, kColours = 4, kDescriptions = 8, kTimes = 16 };

// The test looks a fault up by check with ==, so check holds a single bit, and a second entry for
// the same check would go unnoticed.
struct KnownFault {
    Check check;
    const char* why;
};

// With no faults listed, the checks the row asks for must pass in this viewer; a listed fault
// turns its check around, so that it must still fail.
struct ViewerRun {
    Viewer viewer;
    std::vector<KnownFault> faults = {};
};

// The inputs: points with a text, a numeric and a date field; polygons with holes and
// two-part ones; a denser set of points for regionated archives; the parcels and the sites
// together in one folder, a layer each.
enum class Input { Sites, Parcels, Dense, Layers };

struct Row {
    // Becomes part of the test's name, so it is unique in kRows and keeps to ASCII letters, digits
    // and underscores, the characters googletest accepts there.
    const char* name;
    Input input;
    const char* output;  // its extension chooses .kml or .kmz
    std::vector<std::string> options;
    unsigned checks;  // beyond kRecords | kNames
    std::vector<ViewerRun> viewers;
};

constexpr Viewer kOl = Viewer::OpenLayers;
constexpr Viewer kCesium = Viewer::Cesium;
constexpr Viewer kGdal = Viewer::Gdal;

constexpr const char* kOfflinePushpin =
    "with no icon in the style OpenLayers asks a remote server for its pushpin; offline it "
    "draws neither the pins nor their names";
constexpr const char* kOlNoLinks =
    "OpenLayers follows no NetworkLink, and a regionated doc.kml holds links only (--for web "
    "writes what it shows)";

// One line per document. To add one: its name, input, output file, zorvane-convert options,
// the checks beyond records and names, and the viewers it opens in with their known faults.
const std::vector<Row> kRows = {
    {"pins",
     Input::Sites,
     "pins.kml",
     {"--label", "NAME"},
     0,
     {{kOl, {{kRecords, kOfflinePushpin}}}, {kCesium}, {kGdal}}},
    {"shapes",
     Input::Parcels,
     "shapes.kml",
     {"--label", "NAME", "--geometry", "shapes"},
     0,
     {{kOl}, {kCesium}, {kGdal}}},
    // Fewer vertices, every ring kept: each parcel still drawn once, whole and named.
    {"simplified_shapes",
     Input::Parcels,
     "simplified.kml",
     {"--label", "NAME", "--geometry", "shapes", "--simplify", "3000"},
     0,
     {{kOl}, {kCesium}, {kGdal}}},
    {"simplified_shapes_kmz",
     Input::Parcels,
     "simplified.kmz",
     {"--label", "NAME", "--geometry", "shapes", "--simplify", "3px", "--color-by", "KIND"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"color_text_circle",
     Input::Sites,
     "kinds.kmz",
     {"--label", "NAME", "--color-by", "KIND", "--icon", "circle"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"color_numeric_circle",
     Input::Sites,
     "people.kmz",
     {"--label", "NAME", "--color-by", "POP", "--icon", "circle"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"color_numeric_shapes",
     Input::Parcels,
     "areas.kmz",
     {"--label", "NAME", "--geometry", "shapes", "--color-by", "AREA"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"color_default_pushpin",
     Input::Sites,
     "pushpins.kmz",
     {"--label", "NAME", "--color-by", "KIND"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"description_table",
     Input::Sites,
     "balloons.kml",
     {"--label", "NAME", "--description", "table", "--icon", "circle"},
     kDescriptions,
     {{kOl}, {kCesium}, {kGdal}}},
    {"time",
     Input::Sites,
     "times.kml",
     {"--label", "NAME", "--time", "WHEN", "--icon", "circle"},
     kTimes,
     {{kOl}, {kCesium}, {kGdal}}},
    {"folders",
     Input::Sites,
     "folders.kml",
     {"--label", "NAME", "--folder-by", "KIND", "--icon", "circle"},
     0,
     {{kOl}, {kCesium}, {kGdal}}},
    {"layers",
     Input::Layers,
     "layers.kmz",
     {"--label", "NAME", "--color-by", "KIND", "--icon", "circle"},
     kColours,
     {{kOl}, {kCesium}, {kGdal}}},
    {"plain_kmz",
     Input::Sites,
     "plain.kmz",
     {"--label", "NAME"},
     0,
     {{kOl, {{kRecords, kOfflinePushpin}}}, {kCesium}, {kGdal}}},
    {"regionate",
     Input::Dense,
     "tiles.kmz",
     {"--label", "NAME", "--regionate", "--tile-size", "100"},
     0,
     {{kOl, {{kRecords, kOlNoLinks}}}, {kCesium}, {kGdal}}},
    {"regionate_styled",
     Input::Dense,
     "styled-tiles.kmz",
     {"--label", "NAME", "--regionate", "--tile-size", "100", "--color-by", "KIND", "--icon",
      "circle"},
     kColours,
     {{kOl, {{kRecords, kOlNoLinks}}}, {kCesium}, {kGdal}}},
    // One row per profile, opened in the harness's viewer nearest to the one it aims at.
    {"for_earth_web",
     Input::Dense,
     "earth-web.kmz",
     {"--label", "NAME", "--color-by", "KIND", "--for", "earth-web"},
     kColours,
     {{kCesium}, {kGdal}}},
    {"for_my_maps",
     Input::Sites,
     "my-maps.kml",
     {"--label", "NAME", "--color-by", "POP", "--for", "my-maps"},
     kColours,
     {{kGdal}}},
    {"for_gis",
     Input::Parcels,
     "gis.kmz",
     {"--label", "NAME", "--geometry", "shapes", "--color-by", "KIND", "--time", "WHEN", "--for",
      "gis"},
     kColours | kTimes,
     {{kGdal}}},
    {"for_web",
     Input::Sites,
     "web.kml",
     {"--label", "NAME", "--description", "table", "--for", "web"},
     kDescriptions,
     {{kOl}}},
    {"for_web_colours",
     Input::Sites,
     "web-colours.kmz",
     {"--label", "NAME", "--color-by", "KIND", "--for", "web"},
     kColours,
     {{kOl}}},
    {"for_cesium",
     Input::Dense,
     "cesium.kmz",
     {"--label", "NAME", "--regionate", "--tile-size", "100", "--color-by", "KIND", "--for",
      "cesium"},
     kColours,
     {{kCesium}}},
    // Cesium loads every tile at once: its profile keeps each polygon once and whole, where
    // the default one would add coarser versions it draws over them.
    {"for_cesium_shapes",
     Input::Parcels,
     "cesium-shapes.kmz",
     {"--label", "NAME", "--geometry", "shapes", "--regionate", "--tile-size", "5", "--color-by",
      "KIND", "--for", "cesium"},
     kColours,
     {{kCesium}}},
};

constexpr int kViewerTimeoutSeconds = 240;

// Sites and dense points index this with a kind from 0 to 5, parcels with i % 4, so parcels use
// the first four.
const char* const kKinds[] = {"school", "clinic", "park", "market", "station", "temple"};
const char* const kPlaces[] = {"서울", "부산", "대구", "인천", "광주"};

// A deterministic spread in [0, 1): the fractional part of i times the golden ratio.
double Spread(int i, double offset = 0.0) {
    // The factor is the golden ratio less one, which gives the same fraction for whole numbers.
    // Spread(1) is 0.618, Spread(2) is 1.236 less 1, so 0.236, and Spread(1, 0.5) is 0.927.
    const double value = (i + offset) * 0.6180339887498949;
    return value - std::floor(value);
}

// Pads with zeros on the left: Number(7, 4) is "0007". A value wider than width is kept whole; the
// max stops a negative difference from turning into a huge unsigned count.
std::string Number(int value, int width) {
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))),
                       '0') +
           text;
}

// Writes the input, returns its path (a .shp, or the folder of layers) and fills names with
// every record's name.
std::string WriteInput(const TempDir& dir, Input input, std::vector<std::string>& names) {
    // Both layers go into one folder and append to the same names: 40 parcels, then 200 sites. The
    // prefixes "Parcel" and "Site" keep the names distinct across the layers.
    if (input == Input::Layers) {
        (void)WriteInput(dir, Input::Parcels, names);
        (void)WriteInput(dir, Input::Sites, names);
        return dir.Path();
    }
    // Table rows in the order of the shapes: a shapefile ties row i of the .dbf to shape i of the
    // .shp.
    std::vector<std::vector<std::string>> rows;
    if (input == Input::Parcels) {
        std::vector<testsupport::ShapeRecord> records;
        constexpr int kCount = 40;
        for (int i = 0; i < kCount; ++i) {
            // A grid of 8 columns and 5 rows: i = 13 falls in column 5, row 1, at 128.2, 34.9. The
            // spacing of 0.4 by 0.6 is wider than an outer ring of 0.3 by 0.24, so neighbours do
            // not touch.
            const double cx = 126.2 + (i % 8) * 0.4;
            const double cy = 34.3 + (i / 8) * 0.6;
            // Shapefile outer rings run clockwise, holes counter-clockwise.
            auto ring = [](double x, double y, double r, bool clockwise) {
                std::vector<Point> points;
                // Seventeen points for sixteen corners: k % 16 brings the last point back to angle
                // 0, so it equals the first exactly and the ring closes without a rounding gap.
                for (int k = 0; k <= 16; ++k) {
                    const double a =
                        (clockwise ? -1.0 : 1.0) * 2.0 * std::numbers::pi * (k % 16) / 16.0;
                    points.push_back({x + r * std::cos(a), y + 0.8 * r * std::sin(a)});
                }
                return points;
            };
            testsupport::ShapeRecord record{{ring(cx, cy, 0.15, true)}};
            if (i % 2 == 0) record.parts.push_back(ring(cx, cy, 0.06, false));
            // Parcels 0, 6 and so on up to 36 get a second outer ring, clear of the first. Those
            // indexes are even, so these parcels carry a hole and two parts at once.
            if (i % 6 == 0) record.parts.push_back(ring(cx + 0.25, cy - 0.2, 0.04, true));
            records.push_back(record);
            names.push_back("Parcel " + Number(i, 2) + " " + kPlaces[i % 5]);
            // % binds before +, so the area is 100 + (37 * i) % 900: 100 for parcel 0, 125 for
            // parcel 25. The last value is a date as yyyymmdd, the 15th of month 1 + i % 12.
            rows.push_back({names.back(), kKinds[i % 4], std::to_string(100 + 37 * i % 900),
                            "2021" + Number(1 + i % 12, 2) + "15"});
        }
        const std::string shp = dir.File("parcels.shp");
        testsupport::WriteShapes(shp, SHPT_POLYGON, records);
        testsupport::WriteTable(
            dir.File("parcels.dbf"),
            {{"NAME", 'C', 40}, {"KIND", 'C', 12}, {"AREA", 'N', 10, 2}, {"WHEN", 'D', 8}}, rows);
        return shp;
    }
    const bool dense = input == Input::Dense;
    const int count = dense ? 3000 : 200;
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) {
        // Longitudes fall in [124, 132) and latitudes in [33, 39). The offset of 0.5 * i makes the
        // latitude advance at 1.5 times the rate, so the two differ: point 1 lands near 128.94,
        // 38.56.
        points.push_back({124.0 + 8.0 * Spread(i), 33.0 + 6.0 * Spread(i, 0.5 * i)});
        names.push_back((dense ? "Point " : "Site ") + Number(i, 4) + " " + kPlaces[i % 5]);
        // Uneven classes: the first kinds are the most frequent.
        const int kind = static_cast<int>(6.0 * Spread(i, 0.25) * Spread(i, 0.75));
        // kind is below 6 because both factors are below 1: for i = 2 it is 6 * 0.391 * 0.700 =
        // 1.64, cut to 1, a clinic. Days stop at 28, so the date exists in any month: i = 30 gives
        // 20200703.
        rows.push_back({names.back(), kKinds[kind], std::to_string(100 + (i * 7919) % 200000),
                        "2020" + Number(1 + i % 12, 2) + Number(1 + i % 28, 2)});
    }
    const std::string shp = dir.File("sites.shp");
    testsupport::WritePoints(shp, points);
    testsupport::WriteTable(
        dir.File("sites.dbf"),
        {{"NAME", 'C', 40}, {"KIND", 'C', 12}, {"POP", 'N', 9}, {"WHEN", 'D', 8}}, rows);
    return shp;
}

const char* CheckName(Check check) {
    switch (check) {
        case kRecords: return "every record drawn once";
        case kNames: return "named";
        case kColours: return "drawn in its class colour";
        case kDescriptions: return "described";
        case kTimes: return "timed";
    }
    return "";
}

// The day of a time as each viewer writes it (2020-01-05, 2020/01/05 00:00:00, ...T00:00:00Z).
std::string Day(std::string time) {
    // With slashes turned to dashes, the first ten characters are the day, so hours are not
    // compared. An empty time stays empty and so differs from a stated day.
    std::replace(time.begin(), time.end(), '/', '-');
    return time.substr(0, 10);
}

// Up to a few examples of what failed a check, and how many in all.
class Findings {
public:
    void Add(const std::string& what) {
        if (m_count++ < 3) m_examples += (m_examples.empty() ? "" : "; ") + what;
    }
    [[nodiscard]] bool Empty() const { return m_count == 0; }
    [[nodiscard]] std::string Text() const {
        return std::to_string(m_count) + " found, such as: " + m_examples;
    }

private:
    int m_count = 0;
    std::string m_examples;
};

// What fails each check, the view of the viewer set against the records and the document.
std::map<Check, Findings> Judge(Viewer viewer, const viewers::ViewerView& view,
                                const std::vector<std::string>& records,
                                const std::map<std::string, viewers::StatedPlacemark>& stated) {
    // A check gets an entry when something fails it. All checks are judged here whatever the row
    // asks; the caller picks those that count.
    std::map<Check, Findings> findings;
    // How often each name is drawn. Names are the one link between viewer, records and document,
    // which is why the caller first makes sure that they are unique.
    std::map<std::string, int> drawn;
    for (const viewers::ShownPlacemark& p : view.placemarks) {
        // A placemark the viewer loaded but does not show is left out of this count, though its
        // name, colour, description and time are still judged.
        if (p.shown) ++drawn[p.name];
        if (p.name.empty()) findings[kNames].Add("a placemark without a name");
        const auto truth = stated.find(p.name);
        // There is nothing to compare it with; if it was drawn, the last loop reports it under
        // kRecords.
        if (truth == stated.end()) continue;
        const viewers::StatedPlacemark& s = truth->second;
        if (!s.colour.empty()) {
            // A default pushpin counts against the colour check even when it is given the class
            // colour, since what shows is a tint of the pushpin.
            if (p.icon == viewers::PointIcon::Default) {
                findings[kColours].Add("'" + p.name + "' tints the default pushpin #" + p.colour);
            } else if (p.colour.empty()) {
                findings[kColours].Add("'" + p.name + "' has no colour, its class #" + s.colour);
            } else if (p.colour != s.colour) {
                findings[kColours].Add("'" + p.name + "' is #" + p.colour + ", its class #" +
                                       s.colour);
            }
        }
        if (s.described && !p.described) findings[kDescriptions].Add("'" + p.name + "'");
        if (!s.begin.empty() && viewers::ReadsTime(viewer) && Day(p.begin) != Day(s.begin)) {
            findings[kTimes].Add("'" + p.name + "' at '" + p.begin + "', stated " + s.begin);
        }
    }
    // Goes by the records, so that one the viewer dropped is found with 0 times, and a repeated
    // one with 2 or more.
    for (const std::string& name : records) {
        const auto n = drawn.find(name);
        const int times = n == drawn.end() ? 0 : n->second;
        if (times != 1)
            findings[kRecords].Add("'" + name + "' " + std::to_string(times) + " times");
    }
    for (const auto& [name, times] : drawn) {
        if (!stated.contains(name)) findings[kRecords].Add("'" + name + "' is no record");
    }
    return findings;
}

// One test parameter. row points into kRows, a constant vector at namespace scope, so it stays
// valid while the tests run.
struct Case {
    const Row* row;
    ViewerRun run;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.row->name << " in " << viewers::ViewerName(c.run.viewer);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Row& row : kRows) {
        for (const ViewerRun& run : row.viewers) cases.push_back({&row, run});
    }
    return cases;
}

class ViewerTest : public testing::TestWithParam<Case> {};

// Works in stages: write the input, convert it, check the document by itself, open it in the
// viewer, judge the view. A fault in the document thus shows before a viewer can be blamed for it.
TEST_P(ViewerTest, ShowsEveryRecordAsTheDocumentStatesIt) {
    const Row& row = *GetParam().row;
    const ViewerRun& run = GetParam().run;
    if (const std::string missing = viewers::MissingFor(run.viewer); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const TempDir dir;
    std::vector<std::string> records;
    const std::string shp = WriteInput(dir, row.input, records);
    const std::string output = dir.File(row.output);
    std::vector<std::string> args = row.options;
    args.push_back(shp);
    args.push_back(output);
    const testsupport::CliResult converted = testsupport::RunCli(args);
    ASSERT_EQ(converted.code, 0) << converted.err;

    if (output.ends_with(".kmz")) {
        const TempDir entries;
        EXPECT_EQ(testsupport::RegionatedKmz(output).Validate(entries.Path()), "");
    } else {
        testsupport::ExpectValidKml(output);
    }
    // The document itself states every record once, or no viewer could.
    const viewers::DocumentTruth truth = viewers::ReadDocumentTruth(output);
    // front() needs a non-empty list, and has one: googletest evaluates the streamed message when
    // the expectation fails, which here means there is a problem.
    EXPECT_TRUE(truth.problems.empty()) << truth.problems.front();
    std::map<std::string, viewers::StatedPlacemark> stated;
    // emplace keeps the first of two placemarks with one name, so a duplicate leaves stated
    // smaller than placemarks and the second size check below fails.
    for (const viewers::StatedPlacemark& p : truth.placemarks) stated.emplace(p.name, p);
    ASSERT_EQ(truth.placemarks.size(), records.size());
    ASSERT_EQ(stated.size(), records.size());

    const viewers::ViewerView view =
        viewers::OpenInViewer(run.viewer, output, kViewerTimeoutSeconds);
    std::string notes;
    for (const std::string& note : view.notes) notes += "\n  " + note;
    ASSERT_TRUE(view.ok) << view.error << notes;

    std::map<Check, Findings> findings = Judge(run.viewer, view, records, stated);
    for (const Check check : {kRecords, kNames, kColours, kDescriptions, kTimes}) {
        // kRecords and kNames join the row's own bits: a row with kColours gives 4 | 1 | 2 = 7, so
        // kDescriptions (8) and kTimes (16) are passed over.
        if ((check & (row.checks | kRecords | kNames)) == 0) continue;
        if (check == kTimes && !viewers::ReadsTime(run.viewer)) continue;
        // operator[] adds empty Findings for a check nothing failed, which is why findings is not
        // const.
        const Findings& found = findings[check];
        const auto known = std::find_if(run.faults.begin(), run.faults.end(),
                                        [&](const KnownFault& f) { return f.check == check; });
        // With no known fault the check must pass. With one, a pass fails the test, and a failure
        // is printed to the log without failing it.
        if (known == run.faults.end()) {
            EXPECT_TRUE(found.Empty()) << CheckName(check) << ": " << found.Text() << notes;
        } else if (found.Empty()) {
            ADD_FAILURE() << "the known fault is gone (" << known->why << "): '" << CheckName(check)
                          << "' now passes; drop it from the row '" << row.name << "'";
        } else {
            std::cout << "[ KNOWN    ] " << CheckName(check) << ": " << known->why << " ("
                      << found.Text() << ")\n";
        }
    }
}

// Test names read like pins_openlayers or time_gdal. A row lists a viewer once, or two tests would
// share a name, which googletest rejects.
INSTANTIATE_TEST_SUITE_P(Rows, ViewerTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.row->name) + "_" +
                                    std::string(viewers::ViewerName(param.param.run.viewer));
                         });

}  // namespace
