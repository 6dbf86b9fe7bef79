#pragma once

#include <memory>
#include <optional>
#include <string>

// shapelib's record type; its file handle types are unnamed structs that no header can name
// without <shapefil.h>, so they appear here as the opaque ShpFile and DbfFile.
struct tagSHPObject;
class CShapefileSource;

// The one place that opens and releases shapelib's handles and records. Code outside layers/
// sees only these owning pointers; layers/*.cpp reach shapelib through shapelib_access.h.
namespace layers {

struct ShpFile;  // an open .shp/.shx pair: shapelib's SHPInfo
struct DbfFile;  // an open .dbf: shapelib's DBFInfo

struct ShpObjectDeleter {
    void operator()(tagSHPObject* object) const;
};
struct ShpHandleDeleter {
    void operator()(ShpFile* handle) const;
};
struct DbfHandleDeleter {
    void operator()(DbfFile* handle) const;
};

using ShpObjectPtr = std::unique_ptr<tagSHPObject, ShpObjectDeleter>;
using ShpHandlePtr = std::unique_ptr<ShpFile, ShpHandleDeleter>;
using DbfHandlePtr = std::unique_ptr<DbfFile, DbfHandleDeleter>;

// Read-only opens with hooks that keep shapelib from printing to the standard error stream.
// A source's files are read from wherever it holds them (disk or memory), whatever names
// shapelib asks for; it must outlive the handle.
[[nodiscard]] ShpHandlePtr OpenShapeFile(const CShapefileSource& source);
[[nodiscard]] DbfHandlePtr OpenDbfFile(const CShapefileSource& source);
// A table at a path, with its .cpg beside it.
[[nodiscard]] DbfHandlePtr OpenDbfFile(const std::string& path);

// The record at index, parsed into memory the handle keeps and lends out: release it before
// the next read from the same handle, and copy what should outlive that.
[[nodiscard]] ShpObjectPtr ReadShapeObject(ShpFile* handle, int index);

// The .shx a .shp should have, rebuilt in memory by walking the .shp's record headers in file
// order: each record's content length leads to the next record, and the last ends where the
// file does. None when the records cannot be walked so (a damaged or cut-short .shp).
[[nodiscard]] std::optional<std::string> RebuildIndex(const CShapefileSource& source);

// Opens a shapefile read-only with index bytes in place of any .shx it has; nothing is
// written anywhere.
[[nodiscard]] ShpHandlePtr OpenShapeFileWithIndex(const CShapefileSource& source,
                                                  const std::string& index);

// How many whole records follow one another in the .shp after the end of the last record the
// handle's index lists: 0 when the index accounts for the whole file. Stray bytes there that
// are no record count for nothing.
[[nodiscard]] int RecordsAfterIndex(ShpFile* file);

}  // namespace layers
