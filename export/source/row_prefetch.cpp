#include "export/source/row_prefetch.h"

#include <cstddef>
#include <system_error>

#include "layers/cached_record_table.h"
#include "platform/process.h"

namespace exporter {

CRowPrefetch::CRowPrefetch(CCachedRecordTable& table, std::int32_t rows, unsigned threads) {
    const unsigned wanted = threads == 0 ? platform::UsableCores() : threads;
    if (wanted < 2 || rows <= 0) return;
    // Room for every row at once, as the placemarks would make it; the cache's index is not
    // grown by copies while the reader fills it.
    table.Reserve(static_cast<std::size_t>(rows));
    try {
        m_reader = std::thread([this, &table, rows] {
            for (std::int32_t number = 0; number < rows; ++number) {
                if (m_stop.load(std::memory_order_relaxed) || table.Get(number) == nullptr) break;
            }
        });
    } catch (const std::system_error&) {
        // The placemarks read the rows themselves.
    }
}

void CRowPrefetch::Wait() {
    if (m_reader.joinable()) m_reader.join();
}

CRowPrefetch::~CRowPrefetch() {
    m_stop.store(true, std::memory_order_relaxed);
    if (m_reader.joinable()) m_reader.join();
}

}  // namespace exporter
