#pragma once

#include <memory>
#include <string>

#include <shapefil.h>

// The one place that opens and releases shapelib's handles and records.
namespace layers {

struct ShpObjectDeleter {
    void operator()(SHPObject* object) const;
};
struct ShpHandleDeleter {
    void operator()(SHPInfo* handle) const;
};
struct DbfHandleDeleter {
    void operator()(DBFInfo* handle) const;
};

using ShpObjectPtr = std::unique_ptr<SHPObject, ShpObjectDeleter>;
using ShpHandlePtr = std::unique_ptr<SHPInfo, ShpHandleDeleter>;
using DbfHandlePtr = std::unique_ptr<DBFInfo, DbfHandleDeleter>;

// Read-only opens with hooks that keep shapelib from printing to the standard error stream.
[[nodiscard]] ShpHandlePtr OpenShapeFile(const std::string& path);
[[nodiscard]] DbfHandlePtr OpenDbfFile(const std::string& path);

[[nodiscard]] ShpObjectPtr ReadShapeObject(SHPHandle handle, int index);

}  // namespace layers
