#pragma once
// The locator's UDP endpoint: one port on every local IPv4 interface, so that
// a datagram can be broadcast on every attached network and a reply leaves
// through the interface facing the requester. The interface table is read
// again every NewLocalIPCheckInterval ms and the endpoint rebuilt, on the same
// port, when it changed; a rebuild that fails is tried again at each check.
//
// Linux delivers broadcasts only to sockets bound to the wildcard address, so
// the endpoint receives on one socket bound to 0.0.0.0:port and sends each
// datagram out of a chosen interface with that interface's address as its
// source: what the network sees is one endpoint per interface.
//
// Event: MessageReceived(sender's dotted address, sender's port, datagram).
//
// Owns: its socket, the interface table, the re-check timer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CTimer.h"
#include "IpAddrTable.h"
#include "Socket.h"

class BroadcastUDP : private SocketEvent {
public:
    BroadcastUDP();
    ~BroadcastUDP() override;
    BroadcastUDP(const BroadcastUDP&) = delete;
    BroadcastUDP& operator=(const BroadcastUDP&) = delete;

    std::function<void(const std::string& IP, int32_t Port, const std::string& Data)> MessageReceived;

    std::shared_ptr<MessageWindow> MsgWnd() const { return m_msgWnd; }
    void SetMsgWnd(std::shared_ptr<MessageWindow> window) { m_msgWnd = std::move(window); }
    // Opens the endpoint; false on any failure (nothing is reported).
    bool Init(int32_t Port, int32_t NewLocalIPCheckInterval);
    void Reset();
    int32_t LocalPort() const { return m_localPort; }
    // The re-check interval; before the first Init there is no timer: error 91.
    int32_t NewLocalIPCheckInterval() const;
    // To the directed broadcast address of every interface.
    void SendAll(int32_t Port, const std::string& Data);
    // To one address, through the first interface whose network bits the address contains.
    void Send(const std::string& IP, int32_t Port, const std::string& Data);

    const std::vector<IpAddrRow>& Interfaces() const { return m_rows; }
    // Replaces the reader of the interface table (tests).
    void SetTableReader(std::function<std::vector<IpAddrRow>()> reader) { m_reader = std::move(reader); }

private:
    std::shared_ptr<MessageWindow> Window();
    void OnRecheck();
    void DataReceived(Socket&, int32_t, std::string_view Data) override;
    static bool Usable(const IpAddrRow& row);

    std::vector<IpAddrRow> m_rows;
    SocketPtr m_socket;
    int32_t m_localPort = 0;
    std::shared_ptr<MessageWindow> m_msgWnd;
    std::unique_ptr<CTimer> m_timer;
    std::function<std::vector<IpAddrRow>()> m_reader = &IpAddrTable::Read;
    bool m_rebuildPending = false;
    int32_t m_port = 0;  // the port of the last successful Init: rebuilds keep it  // the last rebuild failed: try again at the next check
};
