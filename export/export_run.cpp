#include "export/export_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "export/code_page_choice.h"
#include "export/kml_writer.h"
#include "export/kmz_archive.h"
#include "export/reprojector.h"
#include "layers/dbf_table_layer.h"
#include "layers/geometry_util.h"
#include "layers/shape_file_layer.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/scratch_dir.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

// shapelib's code for MultiPatch files, kept here so that its header stays in layers/.
constexpr int kMultiPatchType = 31;

bool IsLongitudeLatitude(const Point& p) {
    return p.x >= -180.0 && p.x <= 180.0 && p.y >= -90.0 && p.y <= 90.0;
}

bool FindLabelPoint(const CFeature& feature, LabelPlacement placement, Point& point) {
    if (placement == LabelPlacement::Inside && feature.GetKind() == FK_POLYGON &&
        CGeometryUtil::Instance().InsidePoint(feature, point)) {
        return true;
    }
    return feature.GetLabelPoint(point);
}

// What the reading of the shapefile and its table did that the user should know of.
std::vector<std::string> IndexWarnings(const CShapeFileLayer& shapes, const CDbfTableLayer* table) {
    std::vector<std::string> warnings;
    const int records = shapes.GetRecordCount();
    switch (shapes.GetIndexSource()) {
        case ShapeIndexSource::File: break;
        case ShapeIndexSource::Missing:
            warnings.emplace_back(
                "no .shx beside the shapefile; records read from the .shp in order");
            break;
        case ShapeIndexSource::Short:
            warnings.push_back("the .shx lists " + std::to_string(shapes.GetListedRecords()) +
                               " records, the .shp holds " + std::to_string(records) +
                               "; records read from the .shp in order");
            break;
    }
    if (table != nullptr && table->GetRowCount() > records) {
        warnings.push_back("the .dbf holds " + std::to_string(table->GetRowCount()) +
                           " rows, the shapefile " + std::to_string(records) +
                           " records; the rows without a record are not converted");
    }
    return warnings;
}

// The file-wide facts geometry building needs, from one pass over the features.
GeometryContext ContextFor(const CFeatureList& features, const ExportRequest& request,
                           int shapeType) {
    GeometryContext context;
    context.multiPatch = shapeType == kMultiPatchType;
    context.useZ = request.style.altitude != AltitudeMode::Clamp;
    int clockwise = 0;
    int counterClockwise = 0;
    bool inRange = true;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (feature->GetKind() == FK_POLYGON && !context.multiPatch) {
            CountWindings(*feature, clockwise, counterClockwise);
        }
        if (inRange && request.reprojector == nullptr && feature->GetVertexCount() > 0) {
            Bounds b;
            feature->GetBounds(b);
            inRange =
                IsLongitudeLatitude({b.xmin, b.ymin}) && IsLongitudeLatitude({b.xmax, b.ymax});
        }
    }
    context.reversedWinding = clockwise == 0 && counterClockwise > 0;
    context.geographic = request.reprojector != nullptr || inRange;
    return context;
}

// The height a field gives a record; 0 when the field is empty or not a number.
double HeightOf(const CAttrRecord* record, std::optional<int> field) {
    if (record == nullptr || !field || *field >= record->GetValueCount()) return 0.0;
    const std::string value(record->GetValue(*field));
    char* end = nullptr;
    const double height = std::strtod(value.c_str(), &end);
    return end != value.c_str() && std::isfinite(height) ? height : 0.0;
}

// Write progress in twentieths, as loading reports it, counted per feature handled.
class CWriteProgress {
public:
    CWriteProgress(int total, platform::INoticeTarget* target)
        : m_total(total), m_step(std::max(total / 20, 1)), m_target(target) {}

    void Step() {
        if (++m_done % m_step == 0 && m_done < m_total) {
            Post(static_cast<int>(std::int64_t{m_done} * 100 / m_total));
        }
    }
    void Finish() { Post(100); }

private:
    void Post(int percent) {
        if (m_target != nullptr) {
            m_target->PostNotice({platform::WM_WRITE_PROGRESS, percent, "kml"});
        }
    }

    int m_total;
    int m_step;
    int m_done = 0;
    platform::INoticeTarget* m_target;  // non-owning, may be none
};

// The attribute records of a stretch of features, fetched ahead by the thread that reads the
// table, for a thread that formats the stretch without taking the table's lock.
class CFetchedRecords {
public:
    void Add(int32_t number, const CAttrRecord* record) { m_records.push_back({number, record}); }

    // Asked in the order they were added, so the next entry is nearly always the one.
    [[nodiscard]] const CAttrRecord* Get(int32_t number) {
        if (m_next < m_records.size() && m_records[m_next].number == number) {
            return m_records[m_next++].record;
        }
        const auto it = std::find_if(m_records.begin(), m_records.end(),
                                     [number](const Entry& e) { return e.number == number; });
        if (it == m_records.end()) return nullptr;
        m_next = static_cast<std::size_t>(it - m_records.begin()) + 1;
        return it->record;
    }

private:
    struct Entry {
        int32_t number;
        const CAttrRecord* record;
    };
    std::vector<Entry> m_records;
    std::size_t m_next = 0;
};

// The placemarks of the features in slots [first, last), none of them empty, through writer.
// Records come from table: the cached table itself, or records fetched for the stretch.
template <typename RecordSource>
void WritePlacemarks(CKmlWriter& writer, const CFeatureList& features, CFeatureList::Cursor first,
                     CFeatureList::Cursor last, RecordSource* table, std::optional<int> namedField,
                     const ExportRequest& request, std::span<const std::string> dataNames,
                     GeometryContext context, CWriteProgress* progress, ExportReport& report) {
    const bool pins = request.geometry == GeometryMode::Pins;
    writer.SetPrecision(request.style.precision);
    RecordGeometry geometry;
    std::string markup;
    CFeatureList::Cursor cursor = first;
    while (cursor < last) {
        const CFeature* feature = features.Next(cursor);
        if (progress != nullptr) progress->Step();
        // Every record is fetched, named or not, so the table ends the run holding them all.
        const CAttrRecord* record = table != nullptr ? table->Get(feature->GetNumber()) : nullptr;
        Point point;
        const bool wantLabel =
            request.geometry != GeometryMode::Shapes && !(!pins && feature->GetKind() == FK_POINT);
        bool hasLabel = wantLabel && FindLabelPoint(*feature, request.labelPlacement, point);
        if (pins && !hasLabel) {
            ++report.skippedRecords;
            continue;
        }
        // The label point is found in source coordinates, then moved as a whole.
        if (hasLabel && request.reprojector != nullptr && !request.reprojector->Transform(point)) {
            if (pins) {
                ++report.skippedRecords;
                ++report.notReprojected;
                continue;
            }
            hasLabel = false;
        }
        if (!pins) {
            context.height = HeightOf(record, request.heightField);
            if (!BuildGeometry(*feature, context, request.reprojector, geometry, report.geometry)) {
                ++report.skippedRecords;
                ++report.notReprojected;
                continue;
            }
            if (geometry.Empty()) {
                ++report.skippedRecords;
                continue;
            }
            if (!context.geographic) ++report.outOfRangePoints;
        } else if (!IsLongitudeLatitude(point)) {
            ++report.outOfRangePoints;
        }
        writer.BeginPlacemark();
        if (namedField) {
            if (record != nullptr && *namedField < record->GetValueCount()) {
                writer.WriteName(record->GetValue(*namedField));
            } else {
                ++report.namesLeftOut;
            }
        }
        if (request.writeAttributes && record != nullptr && !dataNames.empty()) {
            writer.WriteExtendedData(dataNames, *record);
        }
        if (pins) {
            writer.WritePoint(point);
        } else {
            markup.clear();
            AppendGeometry(markup, geometry, hasLabel ? &point : nullptr, request.style,
                           report.geometry);
            writer.WriteRaw(markup);
        }
        writer.EndPlacemark();
        ++report.placemarks;
    }
}

// What formatting a stretch of placemarks apart produced.
struct FormattedStretch {
    std::string text;
    ExportReport counts;
    std::size_t replacedBytes = 0;
    int features = 0;
};

FormattedStretch FormatStretch(const CFeatureList& features, CFeatureList::Cursor first,
                               CFeatureList::Cursor last, CFetchedRecords records,
                               const std::string& codePage, std::optional<int> namedField,
                               const ExportRequest& request, std::span<const std::string> dataNames,
                               const GeometryContext& context) {
    FormattedStretch stretch;
    platform::CTextConverter converter;
    (void)converter.Open(codePage);
    CKmlWriter writer(converter);
    WritePlacemarks(writer, features, first, last, &records, namedField, request, dataNames,
                    context, nullptr, stretch.counts);
    stretch.text = writer.TakeFormatted();
    stretch.replacedBytes = converter.GetReplacedBytes();
    stretch.features = static_cast<int>(last - first);
    return stretch;
}

void AddCounts(ExportReport& report, const ExportReport& counts) {
    report.placemarks += counts.placemarks;
    report.skippedRecords += counts.skippedRecords;
    report.namesLeftOut += counts.namesLeftOut;
    report.outOfRangePoints += counts.outOfRangePoints;
    report.notReprojected += counts.notReprojected;
}

// Features a stretch formatted on another core holds: enough to make starting a thread
// negligible, few enough that the stretches in flight stay a few megabytes.
constexpr CFeatureList::Cursor kStretch = 8192;

// Pins without reprojection or inside points are formatted from the feature, its record and
// the code page alone, so stretches of them can be formatted on two cores at once; the
// stretches are written in order, and the document is the same byte for byte.
bool FormatsInParallel(const ExportRequest& request, CFeatureList::Cursor end) {
    return request.geometry == GeometryMode::Pins && request.reprojector == nullptr &&
           request.labelPlacement != LabelPlacement::Inside && end >= 2 * kStretch &&
           std::thread::hardware_concurrency() >= 2;
}

// Formats stretches on other threads while this one fetches the records of the next stretch
// and writes the finished ones in order. False when no thread could be started, before
// anything was written.
bool WriteInParallel(CKmlWriter& writer, const CFeatureList& features, CFeatureList::Cursor end,
                     CCachedRecordTable* table, platform::CTextConverter& converter,
                     std::optional<int> namedField, const ExportRequest& request,
                     std::span<const std::string> dataNames, const GeometryContext& context,
                     CWriteProgress& progress, ExportReport& report) {
    std::deque<std::future<FormattedStretch>> inFlight;
    const auto writeOldest = [&] {
        const FormattedStretch stretch = inFlight.front().get();
        inFlight.pop_front();
        writer.WriteFormatted(stretch.text);
        AddCounts(report, stretch.counts);
        report.replacedBytes += stretch.replacedBytes;
        for (int i = 0; i < stretch.features; ++i) progress.Step();
    };
    for (CFeatureList::Cursor first = 0; first < end; first += kStretch) {
        const CFeatureList::Cursor last = std::min(first + kStretch, end);
        // Every record is fetched, named or not, so the table ends the run holding them all.
        CFetchedRecords records;
        for (CFeatureList::Cursor cursor = first; cursor < last;) {
            const int32_t number = features.Next(cursor)->GetNumber();
            records.Add(number, table != nullptr ? table->Get(number) : nullptr);
        }
        try {
            inFlight.push_back(std::async(std::launch::async, FormatStretch, std::cref(features),
                                          first, last, std::move(records),
                                          std::cref(converter.GetCodePage()), namedField,
                                          std::cref(request), dataNames, std::cref(context)));
        } catch (const std::system_error&) {
            if (first == 0) return false;
            // Formatted here instead; the stretches before it are written first.
            while (!inFlight.empty()) writeOldest();
            FormattedStretch stretch =
                FormatStretch(features, first, last, std::move(records), converter.GetCodePage(),
                              namedField, request, dataNames, context);
            std::promise<FormattedStretch> done;
            done.set_value(std::move(stretch));
            inFlight.push_back(done.get_future());
        }
        if (inFlight.size() >= 2) writeOldest();
    }
    while (!inFlight.empty()) writeOldest();
    return true;
}

void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                   platform::CTextConverter& converter, std::optional<int> namedField,
                   const ExportRequest& request, std::span<const std::string> dataNames,
                   platform::INoticeTarget* target, ExportReport& report) {
    CWriteProgress progress(features.GetCount(), target);
    GeometryContext context;
    if (request.geometry != GeometryMode::Pins) {
        context = ContextFor(features, request, report.shapeType);
    }
    context.fixedHeight = request.heightField.has_value();
    // The document ends at the first emptied slot.
    CFeatureList::Cursor end = 0;
    features.Begin(end);
    for (CFeatureList::Cursor cursor = end; features.Next(cursor) != nullptr;) end = cursor;
    // Every feature's record is fetched: room for them all at once, rather than growing the
    // cache's index by copies as it fills.
    if (table != nullptr) table->Reserve(end);
    writer.WriteHeader();
    if (!FormatsInParallel(request, end) ||
        !WriteInParallel(writer, features, end, table, converter, namedField, request, dataNames,
                         context, progress, report)) {
        WritePlacemarks(writer, features, 0, end, table, namedField, request, dataNames, context,
                        &progress, report);
    }
    writer.WriteFooter();
    progress.Finish();
}

}  // namespace

ExportReport RunExport(const ExportRequest& request, platform::INoticeTarget* target) {
    ExportReport report;
    if (!platform::Exists(request.shapePath)) {
        report.outcome = ExportOutcome::ShapeNotFound;
        return report;
    }

    const std::atomic<bool> cancel{false};
    auto shapeLayer = std::make_unique<CShapeFileLayer>("shp", request.shapePath);
    shapeLayer->SetReadOptions({request.walkWithoutIndex, request.everyShapeType});
    const bool opened = shapeLayer->Open(&cancel, 0, 1);
    report.shapeType = shapeLayer->GetShapeType();
    if (!opened) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = shapeLayer->GetOpenError();
        return report;
    }
    (void)shapeLayer->Load(Bounds{}, &cancel, target, 1);
    report.unreadableRecords = shapeLayer->GetUnreadableRecords();
    const auto unreadable = static_cast<int>(report.unreadableRecords.size());
    report.skippedRecords = unreadable;
    if (unreadable > 0 && !request.skipFailures) {
        // A record the index lists but shapelib cannot read means a damaged or cut-short file;
        // a document without it would pass for the whole shapefile.
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = ShapeOpenError::Damaged;
        return report;
    }

    auto tableLayer = std::make_unique<CDbfTableLayer>("map_attr", TablePathFor(request.shapePath));
    report.hasTable = tableLayer->Open(&cancel, 0);
    shapeLayer->SetAttributeLayer(tableLayer.get());

    const CodePageChoice choice =
        ChooseCodePage(request.codePage, report.hasTable ? tableLayer.get() : nullptr);
    report.codePage = choice.codePage;
    report.codePageSource = choice.source;
    report.warnings = IndexWarnings(*shapeLayer, report.hasTable ? tableLayer.get() : nullptr);
    report.warnings.insert(report.warnings.end(), choice.warnings.begin(), choice.warnings.end());
    platform::CTextConverter converter;
    if (!converter.Open(choice.codePage)) {
        report.warnings.push_back("cannot convert from " + choice.codePage + "; using UTF-8");
        (void)converter.Open("UTF-8");
        report.codePage = "UTF-8";
    }

    platform::COutputFile output;
    if (!output.Open(request.kmlPath)) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = output.GetError();
        return report;
    }
    // A KMZ's document is written to a scratch file first and packed once complete.
    report.wroteKmz = request.kmzByExtension && IsKmzPath(request.kmlPath);
    platform::CScratchDir scratch;
    platform::COutputFile kmzDocument;
    platform::COutputFile& document = report.wroteKmz ? kmzDocument : output;
    if (report.wroteKmz && (!scratch.Create() || !kmzDocument.Open(scratch.File("doc.kml")))) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = scratch.GetError() != 0 ? scratch.GetError() : kmzDocument.GetError();
        output.Abort();
        return report;
    }

    std::optional<int> namedField;
    if (request.fieldPosition && *request.fieldPosition >= 0 && request.useLabel) {
        namedField = request.fieldPosition;
    }
    CKmlWriter writer(document, converter);
    std::vector<std::string> dataNames;
    if (request.writeAttributes && report.hasTable) {
        for (int i = 0; i < tableLayer->GetFieldCount(); ++i) {
            dataNames.push_back(writer.MakeDataName(tableLayer->GetFieldName(i)));
        }
    }
    WriteDocument(writer, *shapeLayer->GetFeatureList(), tableLayer->GetTable(), converter,
                  namedField, request, dataNames, target, report);
    report.replacedBytes += converter.GetReplacedBytes();
    bool written = writer.Flush() && document.Commit();
    if (!written) report.outputErrno = document.GetError();
    if (written && report.wroteKmz) {
        int error = 0;
        written = WriteKmz(scratch.File("doc.kml"), output, error) && output.Commit();
        if (!written) report.outputErrno = error != 0 ? error : output.GetError();
    }
    if (!written) {
        report.outcome = ExportOutcome::KmlNotWritten;
        output.Abort();
    }

    tableLayer.reset();
    shapeLayer.reset();
    return report;
}

std::string_view MessageFor(ExportOutcome outcome) {
    switch (outcome) {
        case ExportOutcome::ShapeNotFound: return kMsgShpNotFound;
        case ExportOutcome::ShapeNotOpened: return kMsgShpNotOpened;
        case ExportOutcome::KmlNotAccessed: return kMsgKmlNotAccessed;
        case ExportOutcome::KmlNotWritten: return kMsgKmlNotWritten;
        case ExportOutcome::Completed: break;
    }
    return kMsgCompleted;
}

}  // namespace exporter
