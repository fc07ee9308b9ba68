// The module: its class table, class factories, lock count and the four
// entry points by which programs register it and create its classes.
#include "ToolsModule.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "MD5.h"
#include "NTFSPermissions.h"
#include "QAVTools.h"
#include "MachineRoot.h"
#include "Registry.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// in a build that hides symbols.
#define TESSALY_EXPORT extern "C" __attribute__((visibility("default")))

namespace TessalyTools {
namespace {

// One count for the whole module, whichever factory was locked. It is atomic because callers may
// lock and unlock from different threads without g_factoryLock.
std::atomic<int32_t> g_lockCount{0};

using CreateFn = HRESULT (*)(const GUID& iid, void** object);

// One row drives both creation and registration of a class: DllGetClassObject matches Clsid and
// hands Create to the factory, while the texts go into the registry.
struct ClassRow {
    const GUID* Clsid;
    const char* ProgId;
    const char* VersionIndependentProgId;
    const char* Description;
    const char* ThreadingModel;
    CreateFn Create;
    bool Programmable;  // also writes CurVer, Programmable and TypeLib
};

// In registration order.
const ClassRow kClasses[] = {
    {&CLSID_QAVTools, "TessalyTools.QAVTools.1", "TessalyTools.QAVTools", "QAVTools Class", "both",
     &QAVTools::Create, false},
    {&CLSID_MD5, "TessalyTools.MD5.1", "TessalyTools.MD5", "MD5 Class", "both", &MD5::Create, false},
    {&CLSID_NTFSPermissions, "TessalyTools.NTFSPermissions.1", "TessalyTools.NTFSPermissions",
     "NTFSPermissions Class", "Apartment", &NTFSPermissions::Create, true},
};
// Taken from the table, so a new row also gets its factory slot.
constexpr size_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

// Serves every class of the table; the instances differ only in the create function they hold.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(CreateFn create) : m_create(create) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory lives as long as the module; it does not hold the module.
    uint32_t AddRef() override { return 2; }
    // The counts are constants, so no number of Release calls destroys a factory that is still in
    // its slot. Only g_factoryCleanup deletes it.
    uint32_t Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Classes here cannot be part of an outer object, so a caller that passes one gets an
        // error before anything is created.
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return m_create(iid, object);
    }
    HRESULT LockServer(bool lock) override {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }

private:
    CreateFn m_create;
};

// Factories are made on first request, under the lock, and kept until unload.
std::mutex g_factoryLock;
// Indexed like kClasses: slot i holds the factory of row i, or null until that class is first
// asked for.
ClassFactory* g_factories[kClassCount] = {};

// Its destructor runs with the module's other static objects, at unload or program exit. Factory
// pointers still held by callers are invalid from then on.
struct FactoryCleanup {
    ~FactoryCleanup() {
        for (ClassFactory*& factory : g_factories) {
            delete factory;
            factory = nullptr;
        }
    }
} g_factoryCleanup;

// The full path of this module's file, as the machine will name it (an
// installation into another root records that machine's own path).
std::string ModulePath() {
    Dl_info info{};
    // Looks up the loaded file that contains this very function, which is the module itself and
    // not the program that loaded it. A failed lookup gives an empty path, which DllRegisterServer
    // turns into E_UNEXPECTED.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
    return MachineRoot::AsSeenInside(info.dli_fname);
}

constexpr uint32_t HKCR = Reg::HKEY_CLASSES_ROOT;

// Deletes a key with everything below it; a missing key is no failure.
int32_t DeleteTree(Reg::IRegistry& registry, const std::string& path) {
    if (registry.OpenKey(HKCR, path) != Reg::ERROR_SUCCESS) return Reg::ERROR_SUCCESS;
    std::vector<std::string> subkeys;
    // The names are collected before anything is deleted, so the deletions below cannot disturb
    // the listing.
    int32_t rc = registry.EnumKeys(HKCR, path, subkeys);
    if (rc != Reg::ERROR_SUCCESS) return rc;
    for (const std::string& subkey : subkeys) {
        // Children go before their parent: for a class key, InprocServer32 and ProgID are deleted
        // first and the class key last. The first failure ends the walk and leaves the parent in
        // place.
        rc = DeleteTree(registry, path + "\\" + subkey);
        if (rc != Reg::ERROR_SUCCESS) return rc;
    }
    return registry.DeleteKey(HKCR, path);
}

// An empty name addresses the key's default value, which is where most registration texts belong.
int32_t SetString(Reg::IRegistry& registry, const std::string& path, const std::string& name,
                  const std::string& value) {
    return registry.SetValue(HKCR, path, name, Reg::RegValue::String(value));
}

int32_t RegisterClass(Reg::IRegistry& registry, const ClassRow& row, const std::string& modulePath) {
    const std::string clsid = GuidToString(*row.Clsid);
    const std::string clsidKey = "CLSID\\" + clsid;
    int32_t rc = Reg::ERROR_SUCCESS;
    // Keeps the first error and ignores later results. It does not skip work: each argument is
    // evaluated before step is called, so the remaining writes are still attempted after a
    // failure.
    auto step = [&](int32_t result) {
        if (rc == Reg::ERROR_SUCCESS) rc = result;
    };
    step(SetString(registry, row.ProgId, "", row.Description));
    step(SetString(registry, std::string(row.ProgId) + "\\CLSID", "", clsid));
    step(SetString(registry, row.VersionIndependentProgId, "", row.Description));
    step(SetString(registry, std::string(row.VersionIndependentProgId) + "\\CLSID", "", clsid));
    // Names the current versioned ProgID under the version-independent one.
    if (row.Programmable) step(SetString(registry, std::string(row.VersionIndependentProgId) + "\\CurVer", "", row.ProgId));
    // The class key is removed with all it holds before it is written anew,
    // so registering twice leaves one set of keys.
    step(DeleteTree(registry, clsidKey));
    step(SetString(registry, clsidKey, "", row.Description));
    step(SetString(registry, clsidKey + "\\ProgID", "", row.ProgId));
    step(SetString(registry, clsidKey + "\\VersionIndependentProgID", "", row.VersionIndependentProgId));
    // The default value of InprocServer32 is the file to load for this class, so moving the module
    // calls for registering it again.
    step(SetString(registry, clsidKey + "\\InprocServer32", "", modulePath));
    step(SetString(registry, clsidKey + "\\InprocServer32", "ThreadingModel", row.ThreadingModel));
    if (row.Programmable) {
        step(registry.CreateKey(HKCR, clsidKey + "\\Programmable"));
        step(SetString(registry, clsidKey + "\\TypeLib", "", GuidToString(LIBID_TessalyTools)));
    }
    return rc;
}

// Results are dropped on purpose of the loop above it: a tree that cannot be deleted does not keep
// the others from being tried.
void UnregisterClass(Reg::IRegistry& registry, const ClassRow& row) {
    DeleteTree(registry, row.ProgId);
    DeleteTree(registry, row.VersionIndependentProgId);
    DeleteTree(registry, "CLSID\\" + GuidToString(*row.Clsid));
}

}  // namespace

void LockModule() { g_lockCount.fetch_add(1); }
void UnlockModule() { g_lockCount.fetch_sub(1); }
int32_t ModuleLockCount() { return g_lockCount.load(); }

}  // namespace TessalyTools

using namespace TessalyTools;

// S_FALSE is also a success code, so callers must compare with S_OK before they unload.
TESSALY_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

TESSALY_EXPORT HRESULT DllGetClassObject(const GUID* clsid, const GUID* iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
    for (size_t i = 0; i < kClassCount; ++i) {
        // The position in the table is needed further down to pick the matching factory slot.
        if (!(*kClasses[i].Clsid == *clsid)) continue;
        ClassFactory* factory = nullptr;
        {
            // Two threads asking for the same class at once would otherwise both see an empty slot
            // and each make a factory, one of which would be lost.
            std::lock_guard<std::mutex> guard(g_factoryLock);
            // If memory runs out the slot stays null, so a later request tries again.
            if (g_factories[i] == nullptr) g_factories[i] = new (std::nothrow) ClassFactory(kClasses[i].Create);
            factory = g_factories[i];
        }
        if (factory == nullptr) return E_OUTOFMEMORY;
        return factory->QueryInterface(*iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

TESSALY_EXPORT HRESULT DllRegisterServer() {
    const std::string modulePath = ModulePath();
    // Checked before the registry is touched, so no class is registered with an empty path.
    if (modulePath.empty()) return E_UNEXPECTED;
    Reg::IRegistry& registry = Reg::MachineRegistry();
    for (const ClassRow& row : kClasses) {
        const int32_t rc = RegisterClass(registry, row, modulePath);
        // Stops at the first class that fails; classes registered before it stay registered. A
        // code of 5, for example, is returned as 0x80070005.
        if (rc != Reg::ERROR_SUCCESS) return HResultFromWin32(static_cast<uint32_t>(rc));
    }
    return S_OK;
}

TESSALY_EXPORT HRESULT DllUnregisterServer() {
    Reg::IRegistry& registry = Reg::MachineRegistry();
    // Classes that were never registered do no harm, because DeleteTree treats a missing key as
    // done.
    for (const ClassRow& row : kClasses) UnregisterClass(registry, row);
    return S_OK;
}
