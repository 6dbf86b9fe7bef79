#include "layers/cached_record_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "layers/shapelib_access.h"

namespace {

// Enough rows a read that a pass in row order costs few calls, little enough to keep for the
// run.
constexpr std::size_t kAheadBytes = std::size_t{256} << 10;

// A text value as shapelib reads it: the field's bytes up to the first zero byte, without the
// spaces that pad it on either side.
std::string_view TrimmedValue(const char* field, std::size_t size) {
    const void* zero = std::memchr(field, '\0', size);
    if (zero != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(zero) - field);
    std::size_t begin = 0;
    while (begin < size && field[begin] == ' ') ++begin;
    while (size > begin && field[size - 1] == ' ') --size;
    return {field + begin, size - begin};
}

}  // namespace

CCachedRecordTable::CCachedRecordTable(std::unique_ptr<CFieldDefList> fields,
                                       layers::DbfFile* handle)
    : CRecordTable(std::move(fields)), m_handle(handle) {}

std::unique_ptr<CAttrRecord> CCachedRecordTable::ReadRow(int32_t number) const {
    auto record = std::make_unique<CAttrRecord>(number);
    const int fieldCount = GetFieldCount();
    for (int i = 0; i < fieldCount; ++i) {
        // shapelib reuses the returned buffer on the next read, so copy at once.
        const char* value = DBFReadStringAttribute(layers::Raw(m_handle), number, i);
        if (value == nullptr) return nullptr;
        record->AddValue(value);
    }
    record->ShrinkToFit();
    return record;
}

const char* CCachedRecordTable::RowBytes(int32_t number) {
    const DBFHandle dbf = layers::Raw(m_handle);
    if (number < 0 || number >= dbf->nRecords || dbf->nRecordLength <= 0) return nullptr;
    const auto length = static_cast<std::size_t>(dbf->nRecordLength);
    if (number < m_aheadFirst || number - m_aheadFirst >= m_aheadCount) {
        m_aheadCount = 0;
        const std::size_t rows =
            std::min<std::size_t>(std::max<std::size_t>(kAheadBytes / length, 1),
                                  static_cast<std::size_t>(dbf->nRecords - number));
        m_ahead.resize(rows * length);
        const SAOffset offset =
            static_cast<SAOffset>(dbf->nHeaderLength) + static_cast<SAOffset>(number) * length;
        if (dbf->sHooks.FSeek(dbf->fp, offset, SEEK_SET) != 0) return nullptr;
        const SAOffset got = dbf->sHooks.FRead(m_ahead.data(), length, rows, dbf->fp);
        m_aheadFirst = number;
        m_aheadCount = static_cast<int32_t>(std::min<SAOffset>(got, rows));
        if (m_aheadCount == 0) return nullptr;
    }
    return m_ahead.data() + static_cast<std::size_t>(number - m_aheadFirst) * length;
}

std::unique_ptr<CAttrRecord> CCachedRecordTable::ReadRowAhead(int32_t number) {
    const DBFHandle dbf = layers::Raw(m_handle);
    const int fieldCount = GetFieldCount();
    const auto length = static_cast<std::size_t>(std::max(dbf->nRecordLength, 0));
    // Fields the header places outside the record are left to shapelib, whatever it makes of
    // them.
    for (int i = 0; i < fieldCount; ++i) {
        if (i >= dbf->nFields || dbf->panFieldOffset[i] < 0 || dbf->panFieldSize[i] < 0 ||
            static_cast<std::size_t>(dbf->panFieldOffset[i]) +
                    static_cast<std::size_t>(dbf->panFieldSize[i]) >
                length) {
            return ReadRow(number);
        }
    }
    const char* row = RowBytes(number);
    if (row == nullptr) return ReadRow(number);
    auto record = std::make_unique<CAttrRecord>(number);
    for (int i = 0; i < fieldCount; ++i) {
        record->AddValue(TrimmedValue(row + dbf->panFieldOffset[i],
                                      static_cast<std::size_t>(dbf->panFieldSize[i])));
    }
    record->ShrinkToFit();
    return record;
}

CAttrRecord* CCachedRecordTable::Get(int32_t number) {
    const std::lock_guard<std::mutex> guard(m_lock);
    if (CAttrRecord* held = CRecordTable::Get(number)) return held;
    std::unique_ptr<CAttrRecord> record = ReadRowAhead(number);
    if (!record) return nullptr;
    return static_cast<CAttrRecord*>(Insert(std::move(record)));
}

void CCachedRecordTable::Rewind() { m_sequential = 0; }

CItem* CCachedRecordTable::Next() {
    if (GetCount() > 1000) Clear();
    const int32_t n = m_sequential++;
    // Without fields every row number would "read"; the row count ends such a pass.
    if (GetFieldCount() == 0 && n >= DBFGetRecordCount(layers::Raw(m_handle))) return nullptr;
    return Get(n);
}

bool HoldsRowsOf(const CCachedRecordTable& table, const CFeatureList& features) {
    for (auto position = static_cast<CFeatureList::Cursor>(std::max(features.GetCount(), 0));
         position-- > 0;) {
        CFeatureList::Cursor cursor = position;
        if (const CFeature* feature = features.Next(cursor)) {
            return table.HoldsEveryUpTo(feature->GetNumber());
        }
    }
    return true;
}
