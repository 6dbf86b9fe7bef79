#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "layers/attr_record.h"
#include "layers/feature_list.h"
#include "layers/record_table.h"
#include "layers/shapelib_handles.h"

// A record table filled on demand from an open .dbf file. The handle belongs to the
// attribute-table layer; the table only reads through it.
class CCachedRecordTable final : public CRecordTable {
public:
    CCachedRecordTable(std::unique_ptr<CFieldDefList> fields, layers::DbfFile* handle);

    // The record for that row, read from the file the first time and kept from then on; none
    // when the row cannot be read. The lock covers the lookup and the reads together.
    [[nodiscard]] CAttrRecord* Get(int32_t number) override;
    // The record for that row when the table holds it already, none otherwise; without the
    // lock, so only while no thread reads rows into the table: for threads that share a table
    // holding every row they want.
    [[nodiscard]] CAttrRecord* Held(int32_t number) const {
        return static_cast<CAttrRecord*>(Lookup(number));
    }
    // Starts a sequential pass at row 0.
    void Rewind() override;
    // The next row of a sequential pass; the cache is emptied first once it holds more than
    // 1000 records, so a pass over a large table stays small.
    [[nodiscard]] CItem* Next() override;

    // Hints with the rule of CRecordMap's PrefetchSlot, which comes a turn before them:
    // PrefetchRecord asks for the whole record (it may straddle two cache lines), in place of
    // PrefetchItem, and PrefetchValues, a turn later, for its values' text.
    void PrefetchRecord(int32_t number) const {
        if (const CItem* record = Lookup(number)) {
            __builtin_prefetch(record);
            __builtin_prefetch(reinterpret_cast<const char*>(record) + sizeof(CAttrRecord) - 1);
        }
    }
    void PrefetchValues(int32_t number) const {
        if (const CItem* record = Lookup(number)) {
            static_cast<const CAttrRecord*>(record)->PrefetchValues();
        }
    }

    // Reads one row without looking at the cache; none when it cannot be read.
    [[nodiscard]] std::unique_ptr<CAttrRecord> ReadRow(int32_t number) const;

private:
    // Reads the row from the rows read ahead, reading the next stretch of rows in one piece
    // when it is not among them; the same record ReadRow would make.
    [[nodiscard]] std::unique_ptr<CAttrRecord> ReadRowAhead(int32_t number);
    // The row's bytes among the rows read ahead, reading them first if need be; none when the
    // row cannot be had that way.
    [[nodiscard]] const char* RowBytes(int32_t number);

    layers::DbfFile* m_handle;  // non-owning
    std::mutex m_lock;
    int32_t m_sequential = 0;
    // Rows read ahead: m_aheadCount rows from row m_aheadFirst on, as the file holds them.
    std::vector<char> m_ahead;
    int32_t m_aheadFirst = 0;
    int32_t m_aheadCount = 0;
};

// Whether table holds the row of every one of features already (the load reads them ahead);
// not while another thread reads rows into it. Features come in record order, so the last
// one's number tells.
[[nodiscard]] bool HoldsRowsOf(const CCachedRecordTable& table, const CFeatureList& features);
