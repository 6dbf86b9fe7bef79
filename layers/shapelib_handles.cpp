#include "layers/shapelib_handles.h"

#include <cstddef>
#include <vector>

namespace layers {

namespace {

void SilentError(const char* /*message*/) {}

SAHooks QuietHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = SilentError;
    return hooks;
}

// shapelib takes a field's width from descriptor byte 16 alone, yet writers of wide character
// fields store the width in bytes 16 and 17 together (up to 65,535), and shapelib would then
// cut such values short and misplace every later field. Other writers put unrelated numbers
// in byte 17 of character fields, so the wide reading is adopted only when it, and not the
// narrow one, adds up to the record length the header states.
void AdoptWideCharacterFields(DBFInfo& dbf) {
    const auto* descriptors = reinterpret_cast<const unsigned char*>(dbf.pszHeader);
    std::vector<int> wide(static_cast<std::size_t>(dbf.nFields));
    int narrowLength = 1;  // the deletion flag
    int wideLength = 1;
    for (int i = 0; i < dbf.nFields; ++i) {
        const unsigned char* descriptor =
            descriptors + static_cast<std::ptrdiff_t>(i) * XBASE_FLDHDR_SZ;
        const auto at = static_cast<std::size_t>(i);
        wide[at] =
            descriptor[11] == 'C' ? descriptor[16] + 256 * descriptor[17] : dbf.panFieldSize[i];
        narrowLength += dbf.panFieldSize[i];
        wideLength += wide[at];
    }
    if (narrowLength == dbf.nRecordLength || wideLength != dbf.nRecordLength) return;
    int offset = 1;
    for (int i = 0; i < dbf.nFields; ++i) {
        dbf.panFieldSize[i] = wide[static_cast<std::size_t>(i)];
        dbf.panFieldOffset[i] = offset;
        offset += dbf.panFieldSize[i];
    }
}

}  // namespace

void ShpObjectDeleter::operator()(SHPObject* object) const { SHPDestroyObject(object); }
void ShpHandleDeleter::operator()(SHPInfo* handle) const { SHPClose(handle); }
void DbfHandleDeleter::operator()(DBFInfo* handle) const { DBFClose(handle); }

ShpHandlePtr OpenShapeFile(const std::string& path) {
    SAHooks hooks = QuietHooks();
    return ShpHandlePtr(SHPOpenLL(path.c_str(), "rb", &hooks));
}

DbfHandlePtr OpenDbfFile(const std::string& path) {
    SAHooks hooks = QuietHooks();
    DbfHandlePtr handle(DBFOpenLL(path.c_str(), "rb", &hooks));
    if (handle) AdoptWideCharacterFields(*handle);
    return handle;
}

ShpObjectPtr ReadShapeObject(SHPHandle handle, int index) {
    return ShpObjectPtr(SHPReadObject(handle, index));
}

}  // namespace layers
