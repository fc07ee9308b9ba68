#pragma once
// The launcher's first words to the client service, said before anything of
// the window's toolkit is loaded: "HELLO" and "LOGIN" as a "UI", then, once
// the service has sent the user's frontend list (it answers at once), the
// request to start the frontend. The service starts it while the launcher
// still connects to the display and builds its window, which costs more than
// the whole link.
//
// The connection is made and checked as the launcher's own link would be
// (the local port, only a listener of the service's uid). The form takes it
// over (Take) with the whole messages that came before the list's end, to
// handle them as if it had read them itself; the list's end, answered here
// already, is not among them. When the service is slower than the wait for
// its list, the form gets every whole message read so far and answers the
// list's end itself; a link that the service ended meanwhile goes to the form
// too, which finds it lost as it would have. When the greeting cannot be
// made (no connection, another uid's listener, a message cut off) nothing is
// kept, nothing is logged, and the launcher connects as it always did, with
// that road's failures and boxes.
//
// Owns the connection until it is taken; one per process.

#include <cstdint>
#include <string>
#include <vector>

class LauncherGreeting {
public:
    // A loopback connect either completes at once or the listener's queue is
    // full; a service that busy is left to the launcher's own retries.
    static constexpr int32_t kConnectLimitMs = 250;
    // How long the list is waited for before the toolkit is loaded (the
    // service sends it as soon as it reads the login; a service slower than
    // this delays the loading window by as much); a message begun by then is
    // read to its end within kConnectLimitMs more.
    static constexpr int32_t kListLimitMs = 1000;

    // Connects, checks the listener, greets, logs in and asks for the start.
    static void Send(int32_t frontendId, const std::string& frontendName);
    // The connection (the caller owns it then), once, with the messages read
    // on it that the caller has still to handle; -1 when there is none.
    static int Take(std::vector<std::string>& received);

private:
    struct Link {
        int Fd = -1;
        std::vector<std::string> Received;
        bool StartRequested = false;
    };
    static Link& Held();
    static int OpenCheckedLink();
    static bool SendMessages(int fd, const std::vector<std::string>& messages);
    // Reads whole messages until the list's end, the wait's end or the
    // link's end; false only when a message was cut off (no other reader
    // could take the link up then).
    static bool ReadUntilListEnd(Link& link);
};
