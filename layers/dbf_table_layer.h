#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layers/cached_record_table.h"
#include "layers/shapefile_source.h"
#include "layers/shapelib_handles.h"
#include "layers/table_layer.h"

// A .dbf table read through shapelib. It owns the table handle; its cached record table reads
// through it. Opened from a shapefile's source, it shares the source, which the handle reads
// through.
class CDbfTableLayer final : public CTableLayer {
public:
    // The table at path (which must end in .dbf or .DBF), its .cpg beside it.
    CDbfTableLayer(std::string name, std::string path);
    // The table of a shapefile's source, its .cpg from the same source; the layer's path is the
    // table's on disk, else the source's.
    CDbfTableLayer(std::string name, std::shared_ptr<const CShapefileSource> source);
    ~CDbfTableLayer() override;

    [[nodiscard]] bool IsLoaded() const override { return m_loaded; }
    [[nodiscard]] bool Open(CancelFlag cancel, int) override;
    int LoadRecords(const std::vector<int32_t>& numbers, CancelFlag cancel) override;
    int LoadForLayer(const CLayer& layer, int) override;

    // Without a successful Open: no fields.
    [[nodiscard]] int GetFieldCount() const;
    [[nodiscard]] std::string GetFieldName(int index) const;
    [[nodiscard]] int GetFieldKind(int index) const;
    [[nodiscard]] int GetRowCount() const;
    // None without a successful Open.
    [[nodiscard]] CCachedRecordTable* GetTable() const { return m_table; }

    // What the table says about its code page: the first line of the .cpg file beside it, if
    // any, and the language-driver byte of its header.
    [[nodiscard]] std::optional<std::string> GetCpgText() const;
    [[nodiscard]] int GetLanguageDriver() const;
    // The text a code page has to decode: the field names and the values of text fields that
    // hold a byte above 0x7F (pure ASCII reads the same in every code page that matters), each
    // followed by a line end, in table order, until the sample reaches maxBytes. Rows are read
    // from the file, bypassing the cache; not for use while another thread reads the table.
    [[nodiscard]] std::string SampleText(std::size_t maxBytes) const;

private:
    // Declared before the handle, which reads through it and so must close first.
    std::shared_ptr<const CShapefileSource> m_source;
    layers::DbfHandlePtr m_handle;
    CCachedRecordTable* m_table = nullptr;  // non-owning view of the store
    bool m_loaded = false;
};

// The table path beside a shapefile: the extension replaced by ".dbf", or by ".DBF" when only
// that file exists (shapelib looks for both the same way).
[[nodiscard]] std::string TablePathFor(std::string_view shapePath);
