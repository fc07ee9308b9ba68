// Server discovery: the configured address, else the domain controller, else
// "LOCATE" broadcasts answered by "LOCATE_REPLY".
#include <algorithm>

#include "BroadcastUDP.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "SocketClient.h"
#include "TimeScale.h"
#include "UtilClient.h"
#include "UtilMessage.h"
#include "UtilPorts.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "frmClientService.h"

namespace {
// A domain controller's name comes with two leading backslashes; the link
// resolves the host name behind them.
std::string HostOf(const std::string& name) {
    // Every leading backslash is dropped, not just two: "\\DC1" gives "DC1", a plain "DC1" comes
    // back unchanged, and a name of backslashes alone gives an empty string.
    size_t start = 0;
    while (start < name.size() && name[start] == '\\') ++start;
    return name.substr(start);
}
}  // namespace

// The result is in seconds, as RetryLocateIn expects. LocateServer passes states 1 to 4 only, so a
// new state needs a case here as well as a higher limit there.
int16_t frmClientService::BroadcastRetryDelay(int32_t state) {
    switch (state) {
        case 0: return 0;
        case 1: return 5;
        case 2: return 10;
        case 3: return 30;
        case 4: return 150;
        default: Util::ErrAssert(false, "Invalid ServerDiscoveryMethod"); return 0;
    }
}

void frmClientService::SetMethod(const std::string& method) {
    m_connectionMethod = method;
    m_lblMethod = method;
}

// A retryInterval of 0 keeps the ceiling already in m_retryCeiling. The link starts with the
// smaller of FirstRetryInterval and that ceiling, and BackOffServerRetry lengthens it from there.
void frmClientService::ConnectTo(const std::string& host, int32_t retryInterval) {
    m_serverHost = host;
    if (retryInterval > 0) m_retryCeiling = retryInterval;
    m_nextRetry = std::min(FirstRetryInterval, m_retryCeiling);
    m_sckServer->Init(host, Util::ServerPort(), m_nextRetry);
}

// Applies the stored interval first and doubles it afterwards for the next call. With a first
// interval of 5 and a ceiling of 30, successive calls set 5, 10, 20, 30 and then 30 again.
void frmClientService::BackOffServerRetry() {
    m_sckServer->SetRetryInterval(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, m_retryCeiling);
}

// True only while the pause after a refusal is still running. The first question asked after the
// pause also erases the entry, so this check changes m_refusedServers.
bool frmClientService::ServerRefused(const std::string& address) {
    const auto refused = m_refusedServers.find(address);
    if (refused == m_refusedServers.end()) return false;
    if (!Util::CheckTickCountEx(refused->second, static_cast<int32_t>(Util::ScaledInterval(RefusedServerSkip))))
        return true;
    m_refusedServers.erase(refused);
    return false;
}

// Each call does one step of the search and m_discoveryState remembers how far it got. Without a
// configured address or a controller, broadcasts go out at about 0, 5, 15, 45 and 195 seconds
// before scaling, then every 150, because state 4 is kept.
void frmClientService::LocateServer() {
    try {
        Globals::LogMessage("LocateServer() called");
        if (m_discoveryState == 0) {
            // A new search: what the last one broadcast asks nothing any more.
            m_locateSentMs = 0;
            const Jet::Value stored = Globals::GetSettingValue("ServerAddress");
            const std::string address = Jet::ToText(stored);
            if (!address.empty()) {
                m_serverAddress = address;
                m_lblStatus = "Connecting to " + address;
                Globals::LogMessage("Using fixed server address: " + address);
                m_retryDelay = 60;
                SetMethod("fixed:" + address);
                // The configured server failed its proof a moment ago: it is
                // tried again once the pause is over, and nothing else is.
                if (ServerRefused(address)) {
                    Globals::LogMessage("Waiting before trying the server at " + address +
                                        " again: it did not prove that it belongs to this site");
                    // RefusedServerSkip is in milliseconds and RetryLocateIn takes seconds. The
                    // state is still 0, so the next run reads the setting again and picks up a
                    // changed address.
                    RetryLocateIn(RefusedServerSkip / 1000);
                    return;
                }
                ConnectTo(address, address == "localhost" ? LocalhostRetryInterval : FixedRetryInterval);
                return;
            }
            // Leaving state 0 here makes the next timer run go straight to the broadcast instead
            // of asking for the controller again.
            m_discoveryState = 1;
            m_retryDelay = BroadcastRetryDelay(1);
            Globals::LogMessage("Looking up domain controller...");
            const std::string controller = Util::PrimaryDomainController();
            // The refusal is looked up under the stripped name, the same one ConnectTo is given
            // below.
            if (!controller.empty() && ServerRefused(HostOf(controller))) {
                Globals::LogMessage("Passing over the domain controller " + controller +
                                    ": it did not prove that it belongs to this site, using broadcast");
                SendLocateBroadcast();
                RetryLocateIn(m_retryDelay);
                return;
            }
            if (controller.empty()) {
                Globals::LogMessage("No domain controller, using broadcast");
                SendLocateBroadcast();
                RetryLocateIn(m_retryDelay);
                return;
            }
            m_serverAddress = controller;
            m_lblStatus = "Connecting to " + controller;
            Globals::LogMessage("Attempting to connect to domain controller: " + controller);
            SetMethod("domain:" + controller);
            ConnectTo(HostOf(controller), DomainRetryInterval);
            // The timer is armed although a connection attempt has just begun: if it is still
            // running after 5 seconds, the search goes on by broadcast while the controller is
            // being tried.
            RetryLocateIn(m_retryDelay);
            return;
        }
        SendLocateBroadcast();
        if (m_discoveryState < 4) {
            ++m_discoveryState;
            m_retryDelay = BroadcastRetryDelay(m_discoveryState);
        }
        RetryLocateIn(m_retryDelay);
    } catch (...) {
        Globals::HandleError("frmClientService.LocateServer");
    }
}

void frmClientService::SendLocateBroadcast() {
    m_lblStatus = "Broadcasting...";
    const std::string locate = Util::BuildMessage("", "LOCATE", "");
    // UDP does not guarantee delivery, so the request goes out twice. A server answering both does
    // no harm: the first accepted reply sets m_foundByBroadcast, and the second is turned away.
    m_bcuLocator->SendAll(Util::ServerPort(), locate);
    m_bcuLocator->SendAll(Util::ServerPort(), locate);
    // Opens the time window in which ReplyAnswersOurSearch accepts replies; each further broadcast
    // starts it anew.
    m_locateSentMs = Util::MonotonicMs();
}

// The timer only ticks every LocateTimerInterval; the wait itself is measured from m_retryStart. A
// second call replaces the wait that is running.
void frmClientService::RetryLocateIn(int32_t seconds) {
    m_retryStart = Util::GetTickCountEx();
    m_retryDelayMs = int64_t{seconds} * 1000;
    tmrLocateServer.SetInterval(LocateTimerInterval);
    tmrLocateServer.SetEnabled(true);
}

void frmClientService::tmrLocateServer_Timer() {
    try {
        if (!Util::CheckTickCountEx(m_retryStart, static_cast<int32_t>(Util::ScaledInterval(m_retryDelayMs)))) return;
        // Must come before LocateServer, which may arm the timer again through RetryLocateIn; the
        // other way round, the new wait would be switched off at once.
        tmrLocateServer.SetEnabled(false);
        LocateServer();
    } catch (...) {
        Globals::HandleError("frmClientService.tmrLocateServer_Timer");
    }
}

// A reply counts only if a broadcast went out in this search, none has been accepted yet, it comes
// from the server port, it is in time and no server is connected.
bool frmClientService::ReplyAnswersOurSearch(const std::string& IP, int32_t Port) {
    if (m_foundByBroadcast || m_locateSentMs == 0 || Port != Util::ServerPort()) return false;
    if (Util::MonotonicMs() - m_locateSentMs > LocateReplyWindow) return false;
    if (m_sckServer && m_sckServer->IsConnected()) return false;
    // A server refused a moment ago does not end the search: the next
    // reply from another address may be this site's own.
    return !ServerRefused(IP);
}

void frmClientService::m_bcuLocator_MessageReceived(const std::string& IP, int32_t Port, const std::string& Data) {
    try {
        // Anyone can send a datagram.
        Globals::PeerLogScope peerLines;
        const std::string label = "UDP " + IP + ":" + std::to_string(Port);
        Globals::MaybeLogProtocolData(Data, false, label);
        std::string context, cmd, params;
        Util::SplitMessage(Data, context, cmd, params);
        if (cmd != "LOCATE_REPLY") {
            Globals::LogMessage("Unknown UDP message from " + IP + ":" + std::to_string(Port) + ": " +
                                Util::HexDumpIfNonPrintable(Data));
            return;
        }
        const std::vector<std::string> fields = Util::SplitParams(params);
        // The size test comes first because fields[0] is read below. Replies that are too short,
        // late or unasked for are dropped without a log line of their own.
        if (fields.size() < 3 || !ReplyAnswersOurSearch(IP, Port)) return;
        Globals::LogMessage("Found server via broadcast: " + fields[0] + " @ " + IP);
        m_foundByBroadcast = true;
        SetMethod("broadcast:" + IP);
        // The address is the datagram's sender, not something the reply's text claims. The 0
        // leaves the retry ceiling as it was.
        ConnectTo(IP, 0);
    } catch (...) {
        Globals::HandleError("frmClientService.m_bcuLocator_MessageReceived");
    }
}
