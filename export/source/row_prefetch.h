#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class CCachedRecordTable;

namespace exporter {

// Reads a table's first rows into its cache on a second core while the caller does other work
// (loading the shapes), so the placemarks later find every record already held. Without a
// spare core, or when no thread can be started, it does nothing and the rows are read as the
// placemarks ask for them. Nothing else may read the table until Wait returns or this is
// destroyed; destroying it stops the reading where it is and waits for it.
class CRowPrefetch final {
public:
    // Rows 0 to rows - 1, in order, stopping at the first that cannot be read; threads as the
    // request counts them (0 for one per usable core).
    CRowPrefetch(CCachedRecordTable& table, std::int32_t rows, unsigned threads);
    ~CRowPrefetch();
    CRowPrefetch(const CRowPrefetch&) = delete;
    CRowPrefetch& operator=(const CRowPrefetch&) = delete;

    // Waits until every row is read (or one could not be).
    void Wait();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

}  // namespace exporter
