// The window's side of the link to the server service: it starts the link
// while loading, answers what the link asks of it (the lists re-read, the
// commands and the status bar brought up to date) and offers the link's
// sending and its live model to the rest of the panel.
#include "frmServerMain.h"

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GridControl.h"
#include "ServerMain_ActiveFE.h"
#include "ServiceLink.h"
#include "ServiceLinkHost.h"

// What the link asks of the window.
class frmServerMain::LinkHost : public ServiceLinkHost {
public:
    explicit LinkHost(frmServerMain& window) : m_window(window) {}
    // The frontends list re-reads its panes with it.
    void RefreshFrontends() override { m_window.UpdateFrontends(0); }
    void RefreshUsers() override { m_window.UpdateUsers(); }
    void RefreshWorkstations() override { m_window.UpdateWorkstations(); }
    void UpdateEnabled() override { m_window.UpdateEnabled(); }
    void UpdateStatus() override { m_window.UpdateStatus(); }

private:
    frmServerMain& m_window;
};

// Connects to the local service; the connection completes later, from the
// message loop, and is tried again every second while the service is away.
void frmServerMain::StartServiceLink() {
    m_linkHost = std::make_shared<LinkHost>(*this);
    m_link = std::make_unique<ServiceLink>(*m_linkHost);
    m_link->Start();
}

void frmServerMain::StopServiceLink() {
    m_link.reset();
    m_linkHost.reset();
}

void frmServerMain::UpdateConnected() {
    if (m_link) m_link->UpdateConnected();
}

bool frmServerMain::SendData(const std::string& context, const std::string& cmd,
                             const std::vector<std::string>& params) {
    if (!m_link) {
        // Before loading or after unloading: as without a socket.
        Globals::LogMessage("Sending message while no socket");
        return false;
    }
    return m_link->SendData(context, cmd, params);
}

bool frmServerMain::ServerConnected() const { return m_link && m_link->ServerConnected(); }

std::shared_ptr<ServerMain_ConnWorkstation> frmServerMain::GetWorkstationByWorkstationID(int32_t WorkstationID) const {
    try {
        return m_link ? m_link->Model().GetWorkstationByWorkstationID(WorkstationID) : nullptr;
    } catch (...) {
        Globals::HandleError("frmServerMain.GetWorkstationByWorkstationID");
    }
    return nullptr;
}

std::shared_ptr<ServerMain_ConnUser> frmServerMain::GetUserByUserID(int32_t UserID) const {
    try {
        return m_link ? m_link->Model().GetUserByUserID(UserID) : nullptr;
    } catch (...) {
        Globals::HandleError("frmServerMain.GetUserByUserID");
    }
    return nullptr;
}

VariantVector frmServerMain::GetOpenFrontendInstances(int32_t FrontendID) const {
    try {
        if (m_link) return m_link->Model().GetOpenFrontendInstances(FrontendID);
    } catch (...) {
        Globals::HandleError("frmServerMain.GetOpenFrontendInstances");
    }
    return {};
}

std::shared_ptr<ServerMain_ActiveFE> frmServerMain::SelectedFrontendOpenInstanceByRow(int32_t RowPosition) const {
    try {
        const std::string uniqueID = grdFrontendUsers->Value(RowPosition, 4).ToString();
        // An instance whose parents are gone names nothing: never a match for an empty cell.
        if (uniqueID.empty()) return nullptr;
        for (int32_t i = 0; i < m_FrontendInstances.Count(); ++i) {
            auto instance = std::dynamic_pointer_cast<ServerMain_ActiveFE>(m_FrontendInstances.Item(i).ToObject());
            if (instance && instance->UniqueID() == uniqueID) return instance;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.SelectedFrontendOpenInstanceByRow");
    }
    return nullptr;
}
