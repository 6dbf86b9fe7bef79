#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layers/types.h"

// One column of an attribute table: its name as the header stores it and its kind.
class CFieldDef final {
public:
    CFieldDef(std::string name, int kind) : m_name(std::move(name)), m_kind(kind) {}

    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] int GetKind() const { return m_kind; }

private:
    std::string m_name;
    int m_kind;
};

// The columns of a table in table order, owned.
class CFieldDefList final {
public:
    void Add(std::unique_ptr<CFieldDef> def) { m_defs.push_back(std::move(def)); }
    [[nodiscard]] int GetCount() const { return static_cast<int>(m_defs.size()); }
    // index must be below GetCount().
    [[nodiscard]] const CFieldDef& Get(int index) const {
        return *m_defs[static_cast<std::size_t>(index)];
    }

private:
    std::vector<std::unique_ptr<CFieldDef>> m_defs;
};

// The kind of a dBASE field from its type letter and decimal count as the header stores them.
[[nodiscard]] int FieldKindFromType(char typeLetter, int decimals);
