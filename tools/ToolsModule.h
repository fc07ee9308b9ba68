#pragma once
// What the classes of the module share: the module's lock count, reference
// counting, and the routine that hands error information to the caller.

#include <atomic>
#include <cstdint>

#include "ComTypes.h"

namespace TessalyTools {

// Every live object and every LockServer(true) holds the module.
void LockModule();
void UnlockModule();
int32_t ModuleLockCount();

// Records error information for the calling thread (GetErrorInfo export) and
// returns code; source, description and helpFile may be null.
HRESULT ReportComError(HRESULT code, const GUID& guid, const char* source, const char* description,
                       uint32_t helpContext, const char* helpFile);

// Reference count of one object; the object holds the module while it lives.
class RefCount {
public:
    explicit RefCount(bool holdsModule = true) : m_holdsModule(holdsModule) {
        if (m_holdsModule) LockModule();
    }
    ~RefCount() {
        if (m_holdsModule) UnlockModule();
    }
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;
    uint32_t Add() { return m_count.fetch_add(1) + 1; }
    uint32_t Drop() { return m_count.fetch_sub(1) - 1; }

private:
    std::atomic<uint32_t> m_count{1};
    bool m_holdsModule;
};

// AddRef and Release for a class with a RefCount member m_refs.
#define TESSALY_IMPLEMENT_REFCOUNT()                \
    uint32_t AddRef() override { return m_refs.Add(); } \
    uint32_t Release() override {                   \
        const uint32_t left = m_refs.Drop();        \
        if (left == 0) delete this;                 \
        return left;                                \
    }

}  // namespace TessalyTools
