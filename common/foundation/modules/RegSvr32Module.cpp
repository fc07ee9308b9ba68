#include "RegSvr32Module.h"

#include <dlfcn.h>

#include "ComTypes.h"

namespace RegSvr32Module {
bool RegisterServer(const std::string& path, bool registerIt) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto entry = reinterpret_cast<DllRegisterServerFn>(
        ::dlsym(handle, registerIt ? "DllRegisterServer" : "DllUnregisterServer"));
    // A library without the entry point stays loaded, as the system leaves it.
    if (entry == nullptr) return false;
    const bool ok = entry() == S_OK;
    ::dlclose(handle);
    return ok;
}
}  // namespace RegSvr32Module
