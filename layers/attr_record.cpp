#include "layers/attr_record.h"

void CAttrRecord::AddValue(std::string_view text) {
    m_text.append(text);
    m_ends.push_back(static_cast<uint32_t>(m_text.size()));
}

std::string_view CAttrRecord::GetValue(int index) const {
    const auto i = static_cast<std::size_t>(index);
    const uint32_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_text).substr(begin, m_ends[i] - begin);
}
