#pragma once
// The launcher's first words to the client service, said before anything of
// the window's toolkit is loaded: the service starts answering ("HELLO" and
// "LOGIN" from a "UI") while the launcher still connects to the display and
// builds its window, which costs more than the whole link.
//
// The connection is made and checked as the launcher's own link would be
// (the local port, only a listener of the service's uid); the form takes it
// over (Take) and goes on as if it had just greeted. When anything of it
// fails nothing is kept, nothing is logged, and the launcher connects as it
// always did, with that road's failures and boxes.
//
// Owns the connection until it is taken; one per process.

#include <cstdint>

class LauncherGreeting {
public:
    // A loopback connect either completes at once or the listener's queue is
    // full; a service that busy is left to the launcher's own retries.
    static constexpr int32_t kConnectLimitMs = 250;

    // Connects, checks the listener and sends the greeting and the login.
    static void Send();
    // The connection that carries them, once (the caller owns it then); -1
    // when there is none.
    static int Take();

private:
    static int OpenCheckedLink();
    static bool SendGreeting(int fd);
    static int& Held();
};
