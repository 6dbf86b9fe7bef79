#include "layers/attr_record.h"

#include <algorithm>
#include <cstring>

namespace {

// Block layout: text size and block size (two uint32), the values' text, free room, then one
// uint32 end offset per value, the first value's last.
constexpr std::size_t kHeader = 2 * sizeof(uint32_t);
constexpr std::size_t kTextSize = 0;
constexpr std::size_t kBlockSize = 1;

}  // namespace

uint32_t CAttrRecord::HeaderField(std::size_t index) const {
    uint32_t value = 0;
    std::memcpy(&value, m_block.get() + index * sizeof(uint32_t), sizeof value);
    return value;
}

void CAttrRecord::SetHeaderField(std::size_t index, uint32_t value) {
    std::memcpy(m_block.get() + index * sizeof(uint32_t), &value, sizeof value);
}

bool CAttrRecord::Resize(std::size_t bytes) {
    const std::size_t oldBytes = m_block ? HeaderField(kBlockSize) : 0;
    const std::size_t ends = m_count * sizeof(uint32_t);
    // The end offsets sit at the back of the block: move them before a shrink cuts the back
    // off, after a growth has made room.
    if (bytes < oldBytes) {
        std::memmove(m_block.get() + bytes - ends, m_block.get() + oldBytes - ends, ends);
    }
    char* resized = static_cast<char*>(std::realloc(m_block.get(), bytes));
    if (resized == nullptr) {
        if (bytes < oldBytes) {
            std::memmove(m_block.get() + oldBytes - ends, m_block.get() + bytes - ends, ends);
        }
        return false;
    }
    (void)m_block.release();
    m_block.reset(resized);
    if (oldBytes == 0) {
        SetHeaderField(kTextSize, 0);
    } else if (bytes > oldBytes) {
        std::memmove(resized + bytes - ends, resized + oldBytes - ends, ends);
    }
    SetHeaderField(kBlockSize, static_cast<uint32_t>(bytes));
    return true;
}

void CAttrRecord::AddValue(std::string_view text) {
    const std::size_t textSize = m_block ? HeaderField(kTextSize) : 0;
    const std::size_t blockSize = m_block ? HeaderField(kBlockSize) : 0;
    const std::size_t ends = (m_count + 1) * sizeof(uint32_t);
    const std::size_t needed = kHeader + textSize + text.size() + ends;
    if (needed > UINT32_MAX) return;
    if (needed > blockSize) {
        // Room for a few more values of the same size, so a wide row is not copied per value.
        const std::size_t grown = std::max(needed + needed / 2, std::size_t{64});
        if (!Resize(std::min<std::size_t>(grown, UINT32_MAX))) return;
    }
    char* block = m_block.get();
    const std::size_t bytes = HeaderField(kBlockSize);
    std::memcpy(block + kHeader + textSize, text.data(), text.size());
    const auto end = static_cast<uint32_t>(textSize + text.size());
    std::memcpy(block + bytes - ends, &end, sizeof end);
    SetHeaderField(kTextSize, end);
    ++m_count;
}

void CAttrRecord::ShrinkToFit() {
    if (!m_block) return;
    const std::size_t exact = kHeader + HeaderField(kTextSize) + m_count * sizeof(uint32_t);
    if (exact < HeaderField(kBlockSize)) (void)Resize(exact);
}

std::string_view CAttrRecord::GetValue(int index) const {
    const char* block = m_block.get();
    const std::size_t bytes = HeaderField(kBlockSize);
    const auto endAt = [&](std::size_t i) {
        uint32_t end = 0;
        std::memcpy(&end, block + bytes - (i + 1) * sizeof(uint32_t), sizeof end);
        return end;
    };
    const auto i = static_cast<std::size_t>(index);
    const uint32_t begin = i == 0 ? 0 : endAt(i - 1);
    return {block + kHeader + begin, endAt(i) - begin};
}
