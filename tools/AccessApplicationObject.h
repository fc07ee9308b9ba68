#pragma once
// The automation object of one running Access program, as GetAccessApplicationByHwnd
// hands it out: it names the window on which the program publishes its values
// (AccessApplication.h of the window layer) and reads them at every call.
// It holds nothing of the program; a program that ends leaves it answering
// RPC_E_DISCONNECTED.

#include "AccessApplication.h"
#include "TessalyTools.h"
#include "ToolsModule.h"

namespace TessalyTools {

class AccessApplicationObject final : public IAccessApplication {
public:
    // A new object with one reference, for the caller.
    static IAccessApplication* Create(const AccessApplication& application);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    TESSALY_IMPLEMENT_REFCOUNT()

    HRESULT GetValue(const std::string& name, AutomationValue* value) override;

private:
    explicit AccessApplicationObject(const AccessApplication& application) : m_application(application) {}
    virtual ~AccessApplicationObject() = default;

    AccessApplication m_application;
    RefCount m_refs;
};

}  // namespace TessalyTools
