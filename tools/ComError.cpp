// Error information: one record per thread, as the component model keeps it.
#include <string>

#include "ToolsModule.h"

namespace TessalyTools {
namespace {

class ErrorInfo final : public IErrorInfo {
public:
    GUID m_guid{};
    std::string m_source;
    std::string m_description;
    std::string m_helpFile;
    uint32_t m_helpContext = 0;

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IErrorInfo)) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IErrorInfo*>(this);
        return S_OK;
    }
    TESSALY_IMPLEMENT_REFCOUNT()
    HRESULT GetGUID(GUID* guid) override { return guid ? (*guid = m_guid, S_OK) : E_POINTER; }
    HRESULT GetSource(std::string* source) override { return source ? (*source = m_source, S_OK) : E_POINTER; }
    HRESULT GetDescription(std::string* description) override {
        return description ? (*description = m_description, S_OK) : E_POINTER;
    }
    HRESULT GetHelpFile(std::string* helpFile) override {
        return helpFile ? (*helpFile = m_helpFile, S_OK) : E_POINTER;
    }
    HRESULT GetHelpContext(uint32_t* helpContext) override {
        return helpContext ? (*helpContext = m_helpContext, S_OK) : E_POINTER;
    }

private:
    virtual ~ErrorInfo() = default;
    // A thread's error record may outlive every object of the module; it
    // does not keep the module loaded.
    RefCount m_refs{false};
};

thread_local ComPtr<IErrorInfo> t_errorInfo;

}  // namespace

HRESULT ReportComError(HRESULT code, const GUID& guid, const char* source, const char* description,
                       uint32_t helpContext, const char* helpFile) {
    auto* info = new (std::nothrow) ErrorInfo;
    if (info == nullptr) return E_OUTOFMEMORY;
    info->m_guid = guid;
    if (description != nullptr) info->m_description = description;
    if (source != nullptr) info->m_source = source;
    if (helpFile != nullptr) info->m_helpFile = helpFile;
    info->m_helpContext = helpContext;
    t_errorInfo = ComPtr<IErrorInfo>::Attach(info);
    return code;
}

}  // namespace TessalyTools

// Hands the calling thread's error information to the caller and clears it
// (S_FALSE and null when there is none).
extern "C" __attribute__((visibility("default"))) HRESULT GetErrorInfo(uint32_t, IErrorInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    auto& current = TessalyTools::t_errorInfo;
    if (!current) return S_FALSE;
    *info = current.Get();
    (*info)->AddRef();
    current.Reset();
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT SetErrorInfo(uint32_t, IErrorInfo* info) {
    auto& current = TessalyTools::t_errorInfo;
    current.Reset();
    if (info != nullptr) {
        info->AddRef();
        current = ComPtr<IErrorInfo>::Attach(info);
    }
    return S_OK;
}
