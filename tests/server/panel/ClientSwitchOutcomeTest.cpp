// What the client's service switches say on a workstation, as Windows codes.
#include <gtest/gtest.h>

#include "ClientSwitchOutcome.h"

// Feeds pairs of exit status and error text to ClientSwitchOutcome::CodeOf and compares the code
// that comes back. Status 0 gives 0 with or without a text, while status 1 lets the text choose
// the code. A text that matches nothing, an empty one, or another status such as 126 or -1 gives
// 1067.
TEST(ClientSwitchOutcomeTest, EachOutcomeHasItsCode) {
    struct Case {
        int ExitStatus;
        std::string Stderr;
        int32_t Code;
    };
    // The last row shows that the status outranks the text: the same sentence gives 1073 with
    // status 1 but 1067 with status 2. Line ends differ between rows and one text runs on after
    // its sentence, so a match must not depend on what follows.
    const Case cases[] = {
        {0, "Access Tessaly Client: Service Installed\n", 0},
        {0, "", 0},
        {1, "Access Tessaly Client: Service is not installed\n", 1060},
        {1, "Access Tessaly Client: Service is already installed\n", 1073},
        {1, "Access Tessaly Client: Error stopping service: The specified service does not exist as an installed service.\n", 1060},
        {1, "Access Tessaly Client: Error stopping service: The service has not been started.\n", 1062},
        {1, "Access Tessaly Client: Error installing service: The specified service has been marked for deletion.\n", 1072},
        {1, "Access Tessaly Client: Error installing service: Access is denied.\r\n", 5},
        // The start's text may be followed by the report of the failed start.
        {1, "Access Tessaly Client: Error starting service: The process terminated unexpectedly.\r\n\r\nlast lines\n", 1067},
        {1, "Access Tessaly Client: Error starting service: An instance of the service is already running.\n", 1056},
        {1, "Access Tessaly Client: Error starting service: a text no code has\n", 1067},
        {1, "", 1067},
        {127, "QAVClient: error while loading shared libraries: libQt6Widgets.so.6: cannot open shared object file\n", 1067},
        {126, "/usr/bin/env: 'QAVClient': Permission denied\n", 1067},
        {-1, "", 1067},
        {2, "Access Tessaly Client: Service is already installed\n", 1067},
    };
    for (const Case& c : cases) {
        CommandResult result;
        result.ExitStatus = c.ExitStatus;
        result.Stderr = c.Stderr;
        EXPECT_EQ(ClientSwitchOutcome::CodeOf(result), c.Code) << c.ExitStatus << " " << c.Stderr;
    }
}
