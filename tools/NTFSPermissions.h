#pragma once
// The NTFSPermissions class: access lists and owners of files and folders.
// Offers no error information; every outcome is a Windows code in result.

#include "NTFSPermissionsHelper.h"
#include "TessalyTools.h"
#include "ToolsModule.h"

namespace TessalyTools {

class NTFSPermissions final : public INTFSPermissions {
public:
    static HRESULT Create(const GUID& iid, void** object);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    TESSALY_IMPLEMENT_REFCOUNT()

    HRESULT AddACEToDACL(const std::string& objPath, const std::string& securityPrincipal, int32_t objPermission,
                         int32_t* result) override;
    HRESULT DeleteDACL(const std::string& objPath, int32_t removeInheritance, int32_t* result) override;
    HRESULT TakeOwnership(const std::string& objPath, const std::string& newOwner, int32_t* result) override;

private:
    virtual ~NTFSPermissions() = default;
    RefCount m_refs;
    NTFSPermissionsHelper m_helper;
};

}  // namespace TessalyTools
