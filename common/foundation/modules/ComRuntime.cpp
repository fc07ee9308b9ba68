/*
 * Turns a class identifier into a live object: the registry gives the library's path, LoadModule
 * loads it or finds it in the table of loaded modules, and the library's class factory makes the
 * object. That table is shared with GetErrorInfo, which asks the same modules for details of a
 * failure, and one mutex guards both uses. ErrorFromCall joins those details with the fixed texts
 * of HResultText into one error record. Call it right after the failing call and on the same
 * thread, because error information belongs to a thread and is gone once read.
 */
#include "ComRuntime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "Registry.h"

namespace ComRuntime {
namespace {

// Plain pointers that are copied freely; no copy owns the handle or closes it. In the table
// GetClassObject is never null, while GetErrorInfo may be.
struct LoadedModule {
    void* Handle = nullptr;
    DllGetClassObjectFn GetClassObject = nullptr;
    GetErrorInfoFn GetErrorInfo = nullptr;
};

// Not recursive, and held while a library loads and while modules are asked for error information.
// Code that runs during either must not come back into LoadModule or GetErrorInfo on the same
// thread.
std::mutex g_modulesLock;
std::map<std::string, LoadedModule> g_modules;

HRESULT LoadModule(const std::string& path, LoadedModule& out) {
    std::lock_guard<std::mutex> guard(g_modulesLock);
    auto found = g_modules.find(path);
    if (found != g_modules.end()) {
        out = found->second;
        return S_OK;
    }
    // RTLD_NOW makes a library with missing symbols fail here and not at some later call.
    // RTLD_LOCAL keeps modules apart, as they export the same function names.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    LoadedModule module;
    module.Handle = handle;
    module.GetClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    module.GetErrorInfo = reinterpret_cast<GetErrorInfoFn>(::dlsym(handle, "GetErrorInfo"));
    if (module.GetClassObject == nullptr) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    // Stored only once complete. A failed load leaves no entry, so the next call tries again.
    g_modules[path] = module;
    out = module;
    return S_OK;
}

}  // namespace

HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    Reg::RegValue value;
    const std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
    // A missing key, a failed read and an empty path all count as "not registered".
    if (Reg::MachineRegistry().GetValue(Reg::HKEY_CLASSES_ROOT, key, "", value) != Reg::ERROR_SUCCESS ||
        value.AsString().empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    LoadedModule module;
    HRESULT hr = LoadModule(value.AsString(), module);
    if (Failed(hr)) return hr;
    ComPtr<IClassFactory> factory;
    // Runs on a copy of the entry, outside the lock, so the module may itself create further
    // classes.
    hr = module.GetClassObject(&clsid, &IID_IClassFactory, factory.OutVoid());
    if (Failed(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, object);
}

ComPtr<IErrorInfo> GetErrorInfo() {
    std::lock_guard<std::mutex> guard(g_modulesLock);
    for (auto& [path, module] : g_modules) {
        if (module.GetErrorInfo == nullptr) continue;
        ComPtr<IErrorInfo> info;
        // Compared with S_OK and not tested by Succeeded: S_FALSE, the answer for "no error
        // information", is a success code too. Modules are asked in the order of their paths and
        // the first with an answer wins.
        if (module.GetErrorInfo(0, info.Out()) == S_OK && info) return info;
    }
    return {};
}

std::string HResultText(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
        case 0x80040154u:
            return "Class not registered";
        case 0x80040111u:
            return "ClassFactory cannot supply requested class";
        case 0x80040110u:
            return "Class does not support aggregation (or class object is remote)";
        case 0x8004F002u:
            return "DLL for class not found";
        case 0x800401F9u:
            return "Error in the DLL";
        case 0x80004001u:
            return "Not implemented";
        case 0x80004002u:
            return "No such interface supported";
        case 0x80004003u:
            return "Invalid pointer";
        case 0x80004005u:
            return "Unspecified error";
        case 0x8007000Eu:
            return "Ran out of memory";
        case 0x80070057u:
            return "The parameter is incorrect.";
        default: {
            char text[40];
            std::snprintf(text, sizeof(text), "Automation error 0x%08X", static_cast<uint32_t>(hr));
            return text;
        }
    }
}

ErrorRecord ErrorFromCall(HRESULT hr, IUnknown* object, const GUID& iid, const std::string& source) {
    // The fallback values go in first, so a null object or an empty answer leaves them standing.
    ErrorRecord record;
    record.Number = hr;
    record.Source = source;
    record.Description = HResultText(hr);
    if (object != nullptr) {
        ComPtr<ISupportErrorInfo> support;
        if (Succeeded(object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid())) && support &&
            support->InterfaceSupportsErrorInfo(iid) == S_OK) {
            if (ComPtr<IErrorInfo> info = GetErrorInfo()) {
                std::string text;
                if (info->GetSource(&text) == S_OK && !text.empty()) record.Source = text;
                if (info->GetDescription(&text) == S_OK && !text.empty()) record.Description = text;
                info->GetHelpFile(&record.HelpFile);
                uint32_t context = 0;
                if (info->GetHelpContext(&context) == S_OK) record.HelpContext = static_cast<int32_t>(context);
            }
        }
    }
    return record;
}

}  // namespace ComRuntime
