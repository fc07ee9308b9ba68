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
    AccessApplication::Value read;
    const auto hWnd = m_application.ReadWithHandle(name, read);
    if (!hWnd) return RPC_E_DISCONNECTED;
    if (name == "hWndAccessApp") {
        *value = *hWnd;
        return S_OK;
    }
    if (std::holds_alternative<std::monostate>(read)) {
        // "CurrentProject" is nothing while no database is open.
        return name == "CurrentProject.FullName" ? S_FALSE : DISP_E_EXCEPTION;
    }
    if (const auto* text = std::get_if<std::string>(&read)) *value = *text;
    else *value = std::get<int32_t>(read);
    return S_OK;
}

}  // namespace TessalyTools
