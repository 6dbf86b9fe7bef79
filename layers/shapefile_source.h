#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The files of one shapefile that a conversion reads.
enum class ShapefilePart { Shp, Shx, Dbf, Cpg, Prj };
inline constexpr std::size_t kShapefileParts = 5;

// The part a file extension names (".shp", ".DBF", ".Cpg": any case, dot included); none for
// any other extension.
[[nodiscard]] std::optional<ShapefilePart> PartOfExtension(std::string_view extension);

// Where one shapefile's files are read from: paths on disk, or bytes held in memory (members of
// an archive, read whole beforehand). The layers that read it share it and keep it alive while
// their shapelib handles are open, since those read through it.
class CShapefileSource final {
public:
    using Files = std::array<std::string, kShapefileParts>;
    using Contents = std::array<std::optional<std::string>, kShapefileParts>;

    // The files beside a .shp path given by the user, found as shapelib finds them: the index
    // .shx then .SHX, the table as TablePathFor finds it, the code page .cpg then .CPG, the
    // projection .prj then .PRJ. The .shp's own extension is checked when a layer opens it.
    [[nodiscard]] static std::shared_ptr<const CShapefileSource> Beside(std::string shpPath);
    // Files on disk found already; an empty path is a part that is absent.
    [[nodiscard]] static std::shared_ptr<const CShapefileSource> OnDisk(std::string path,
                                                                        Files files);
    // Bytes in memory, one string per part present; path is what messages call the shapefile.
    [[nodiscard]] static std::shared_ptr<const CShapefileSource> InMemory(std::string path,
                                                                          Contents contents);

    // The .shp's path, or for an archive member "ARCHIVE/PATH/IN/IT.shp".
    [[nodiscard]] const std::string& GetPath() const { return m_path; }
    // The .shp's path was given as it is, so its extension must be exactly .shp or .SHP, as it
    // always was for a single input; found shapefiles were matched in any case.
    [[nodiscard]] bool ChecksExtension() const { return m_checksExtension; }
    [[nodiscard]] bool IsInMemory() const { return m_inMemory; }

    // Whether the part is there to read (on disk: a regular file).
    [[nodiscard]] bool Has(ShapefilePart part) const;
    // The part's path on disk: empty in memory, or when it is absent.
    [[nodiscard]] const std::string& FilePath(ShapefilePart part) const {
        return m_files[Index(part)];
    }
    // The part's bytes in memory: none on disk, or when it is absent.
    [[nodiscard]] const std::string* Bytes(ShapefilePart part) const;
    [[nodiscard]] std::optional<std::uint64_t> Size(ShapefilePart part) const;
    // The first bytes of a part, fewer when it is shorter; none when it cannot be read.
    [[nodiscard]] std::optional<std::string> ReadPrefix(ShapefilePart part,
                                                        std::size_t bytes) const;
    // The whole part when it holds at most maxBytes; none when absent, unreadable or larger.
    [[nodiscard]] std::optional<std::string> ReadSmall(ShapefilePart part,
                                                       std::size_t maxBytes) const;

    // Made only through the functions above; the key keeps the constructor theirs.
    class Key {
        friend class CShapefileSource;
        Key() = default;
    };
    CShapefileSource(Key, std::string path, bool checksExtension, bool inMemory, Files files,
                     Contents contents);

private:
    static std::size_t Index(ShapefilePart part) { return static_cast<std::size_t>(part); }

    std::string m_path;
    bool m_checksExtension;
    bool m_inMemory;
    Files m_files;
    Contents m_contents;
};
