/*
 * Offers the permission operations to callers as a reference-counted object. Each operation checks
 * the result pointer, passes its arguments unchanged to m_helper and stores the helper's Windows
 * code in result. The HRESULT therefore tells only whether that code was delivered, and a caller
 * must read result even after S_OK.
 */
#include "NTFSPermissions.h"

#include <new>

namespace TessalyTools {

HRESULT NTFSPermissions::Create(const GUID& iid, void** object) {
    auto* created = new (std::nothrow) NTFSPermissions;
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    // After a refused iid this is the last reference and destroys the object; otherwise the
    // caller's reference remains.
    created->Release();
    return hr;
}

HRESULT NTFSPermissions::QueryInterface(const GUID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_INTFSPermissions)) return E_NOINTERFACE;
    *object = static_cast<INTFSPermissions*>(this);
    AddRef();
    return S_OK;
}

HRESULT NTFSPermissions::AddACEToDACL(const std::string& objPath, const std::string& securityPrincipal,
                                      int32_t objPermission, int32_t* result) {
    if (result == nullptr) return E_POINTER;
    *result = m_helper.AddACEToDACL(objPath, securityPrincipal, objPermission);
    return S_OK;
}

HRESULT NTFSPermissions::DeleteDACL(const std::string& objPath, int32_t removeInheritance, int32_t* result) {
    if (result == nullptr) return E_POINTER;
    *result = m_helper.DeleteDACL(objPath, removeInheritance);
    return S_OK;
}

HRESULT NTFSPermissions::TakeOwnership(const std::string& objPath, const std::string& newOwner, int32_t* result) {
    if (result == nullptr) return E_POINTER;
    *result = m_helper.TakeOwnership(objPath, newOwner);
    return S_OK;
}

}  // namespace TessalyTools
