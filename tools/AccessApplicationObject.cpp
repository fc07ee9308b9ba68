#include "AccessApplicationObject.h"

#include <new>

namespace TessalyTools {

IAccessApplication* AccessApplicationObject::Create(const AccessApplication& application) {
    return new (std::nothrow) AccessApplicationObject(application);
}

HRESULT AccessApplicationObject::QueryInterface(const GUID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IAccessApplication)) return E_NOINTERFACE;
    *object = static_cast<IAccessApplication*>(this);
    AddRef();
    return S_OK;
}

HRESULT AccessApplicationObject::GetValue(const std::string& name, AutomationValue* value) {
    if (value == nullptr) return E_POINTER;
    *value = std::monostate{};
    const bool known = name == "Version" || name == "Build" || name == "CurrentProject.FullName" ||
                       name == "hWndAccessApp";
    if (!known) return DISP_E_UNKNOWNNAME;
    // The handle the program published is there as long as the program is:
    // without it the object is gone, whatever else the window still carries.
    const auto hWnd = m_application.hWndAccessApp();
    if (!hWnd) return RPC_E_DISCONNECTED;
    if (name == "hWndAccessApp") {
        *value = *hWnd;
        return S_OK;
    }
    if (name == "Version") {
        auto version = m_application.Version();
        if (!version) return DISP_E_EXCEPTION;
        *value = std::move(*version);
        return S_OK;
    }
    if (name == "Build") {
        auto build = m_application.Build();
        if (!build) return DISP_E_EXCEPTION;
        *value = *build;
        return S_OK;
    }
    // "CurrentProject" is nothing while no database is open.
    auto fullName = m_application.CurrentProjectFullName();
    if (!fullName) return S_FALSE;
    *value = std::move(*fullName);
    return S_OK;
}

}  // namespace TessalyTools
