#include "layers/shapelib_handles.h"

namespace layers {

namespace {

void SilentError(const char* /*message*/) {}

SAHooks QuietHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = SilentError;
    return hooks;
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
    return DbfHandlePtr(DBFOpenLL(path.c_str(), "rb", &hooks));
}

ShpObjectPtr ReadShapeObject(SHPHandle handle, int index) {
    return ShpObjectPtr(SHPReadObject(handle, index));
}

}  // namespace layers
