#include "BroadcastUDP.h"

#include <netinet/in.h>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"

BroadcastUDP::BroadcastUDP() { Reset(); }

BroadcastUDP::~BroadcastUDP() { Reset(); }

std::shared_ptr<MessageWindow> BroadcastUDP::Window() {
    if (!m_msgWnd) m_msgWnd = std::make_shared<MessageWindow>();
    return m_msgWnd;
}

bool BroadcastUDP::Usable(const IpAddrRow& row) { return row.address != 0 && row.address != INADDR_NONE; }

bool BroadcastUDP::Init(int32_t Port, int32_t NewLocalIPCheckInterval) {
    try {
        m_localPort = 0;
        m_rows = m_reader();
        m_socket.reset();
        // One socket serves every interface (see the header); with no usable
        // interface there is nothing to open and Init fails.
        bool any = false;
        for (const IpAddrRow& row : m_rows) any = any || Usable(row);
        if (!any) return false;
        SocketPtr socket(new Socket);
        socket->SetMsgWnd(Window());
        socket->setEventHandler(this, 0);
        socket->SetProtocol(Socket::sckUDP);
        socket->Bind(Port, "");
        m_socket = std::move(socket);
        m_localPort = m_socket->LocalPort();
        m_port = m_localPort;
        if (!m_timer || m_timer->Interval() != NewLocalIPCheckInterval) {
            auto timer = std::make_unique<CTimer>();
            timer->ThatTime = [this] { OnRecheck(); };
            timer->SetInterval(NewLocalIPCheckInterval);
            m_timer = std::move(timer);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void BroadcastUDP::Reset() {
    if (m_timer) m_timer->SetInterval(0);
    m_timer.reset();
    m_socket.reset();
    m_rows.clear();
    m_localPort = 0;
    m_port = 0;
    m_rebuildPending = false;
}

int32_t BroadcastUDP::NewLocalIPCheckInterval() const {
    if (!m_timer) RaiseError(91, "BroadcastUDP.NewLocalIPCheckInterval", "Object variable or With block variable not set");
    return m_timer->Interval();
}

void BroadcastUDP::SendAll(int32_t Port, const std::string& Data) {
    if (!m_socket) return;
    for (const IpAddrRow& row : m_rows) {
        if (!Usable(row)) continue;
        m_socket->SendTo(WinsockModule::AddressToText(row.broadcast), Port, Data, {row.ifIndex, row.address});
    }
}

void BroadcastUDP::Send(const std::string& IP, int32_t Port, const std::string& Data) {
    if (!m_socket) return;
    uint32_t target = 0;
    if (!WinsockModule::ParseAddress(IP, target)) target = INADDR_NONE;
    for (const IpAddrRow& row : m_rows) {
        if (!Usable(row)) continue;
        // Every bit of the interface's network address set in the target.
        // The reply carries that interface's address; the route to the
        // requester is the kernel's (a requester on another subnet may lie
        // behind another interface).
        if ((row.network & target) == row.network) {
            m_socket->SendTo(IP, Port, Data, {0, row.address});
            return;
        }
    }
}

void BroadcastUDP::DataReceived(Socket& source, int32_t, std::string_view Data) {
    try {
        if (MessageReceived) MessageReceived(source.RemoteHostIP(), source.RemotePort(), std::string(Data));
    } catch (...) {
        Globals::HandleError("BroadcastUDP.SocketEvent_DataReceived");
    }
}

void BroadcastUDP::OnRecheck() {
    try {
        const std::vector<IpAddrRow> rows = m_reader();
        // The loopback interface is always there: no rows means the table
        // could not be read (out of descriptors, say). The endpoint stays as
        // it is and the next check reads again.
        if (rows.empty()) return;
        if (!m_rebuildPending && rows == m_rows) return;
        const int32_t interval = m_timer ? m_timer->Interval() : 0;
        if (Init(m_port, interval)) {
            m_rebuildPending = false;
            return;
        }
        // A failed rebuild is tried again at every check until one succeeds:
        // the locator must not stay deaf after a passing shortage.
        if (!m_rebuildPending) Util::ErrAssert(false, "Failed to reinitialize BroadcastUDP");
        m_rebuildPending = true;
    } catch (...) {
        Globals::HandleError("BroadcastUDP.tmr_ThatTime");
    }
}
