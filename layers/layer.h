#pragma once

#include <memory>
#include <string>
#include <utility>

#include "layers/item_store.h"

// Root of every layer: a named data source bound to a file path. It owns its store, which
// exists once the layer has been opened.
class CLayer {
public:
    CLayer(std::string name, std::string path, int category)
        : m_name(std::move(name)), m_path(std::move(path)), m_category(category) {}
    virtual ~CLayer() = default;
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    [[nodiscard]] virtual bool IsLoaded() const = 0;

    [[nodiscard]] CItemStore* GetStore() const { return m_store.get(); }
    [[nodiscard]] const std::string& GetName() const { return m_name; }
    [[nodiscard]] const std::string& GetPath() const { return m_path; }
    [[nodiscard]] int GetCategory() const { return m_category; }

protected:
    void SetStore(std::unique_ptr<CItemStore> store) { m_store = std::move(store); }

private:
    std::string m_name;
    std::string m_path;
    int m_category;
    std::unique_ptr<CItemStore> m_store;
};
