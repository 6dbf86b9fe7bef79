#include "export/kept_layers.h"

#include <utility>

namespace exporter {

void CKeptLayers::Keep(std::unique_ptr<CHeld> held) { m_held = std::move(held); }

bool CKeptLayers::IsEmpty() const { return m_held == nullptr; }

void CKeptLayers::Clear() { m_held.reset(); }

}  // namespace exporter
