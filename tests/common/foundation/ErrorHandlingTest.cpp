/*
 * Checks how a caught or asserted error becomes report text, a log entry, a dialog or the end of
 * the process. Records are built by hand or raised as exceptions, then go through ReportError,
 * HandleError or ErrAssert, which deliver them according to the role, the service mode and the
 * installed hooks. Those settings and the error depth are global state, so a case sets what it
 * depends on before it raises anything. Cases that end the process run in a child, and the parent
 * then reads the log file the child left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Globals.h"
#include "LogFixture.h"
#include "Util.h"

namespace {
class ErrorHandling : public LogFixture {
protected:
    // Line, HelpFile and HelpContext keep their defaults; a case that needs them sets them on the
    // returned record.
    static ErrorRecord Record(int32_t number, const std::string& source, const std::string& description) {
        ErrorRecord record;
        record.Number = number;
        record.Source = source;
        record.Description = description;
        return record;
    }
};

TEST_F(ErrorHandling, ReportTextParts) {
    struct Case {
        std::string procName, source, activity, extra;
        int32_t line;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", "", "", 0, "Error 0x00000005\r\n\r\nd"},
        {"A.B", "", "", "", 0, "Error 0x00000005 via A.B\r\n\r\nd"},
        {"", "X.Y", "", "", 0, "Error 0x00000005 from X.Y\r\n\r\nd"},
        {"A.B", "X.Y", "saving", " (more)", 7, "Error 0x00000005 while saving from X.Y via A.B:7\r\n\r\nd (more)"},
    };
    for (const auto& c : cases) {
        ErrorRecord record = Record(5, c.source, "d");
        record.Line = c.line;
        EXPECT_EQ(Globals::BuildErrorReportText(c.procName, record, c.activity, c.extra), c.expected);
    }
}

TEST_F(ErrorHandling, HintsForKnownFailures) {
    // Set before any hint is built, because the hints for 429 and 3633 begin with this title.
    Globals::Hooks().ProgramTitle = "Access Tessaly Client";
    // The hints name the account that runs the test, so the expected texts are put together at run
    // time.
    const std::string user = Util::FullUsername();
    const std::string text =
        Globals::BuildErrorReportText("Globals.InitializeDatabase", Record(3050, "DAO.Database", "Cannot open"), "", "");
    // 3050 is 0xBEA, padded to eight digits. The hint follows the description after a blank line.
    EXPECT_EQ(text, "Error 0x00000BEA from DAO.Database via Globals.InitializeDatabase\r\n\r\nCannot open\r\n\r\n"
                    "Please ensure that the \"" + user +
                        "\" user account has permission to create, modify and delete files in the folder "
                        "containing the database.");
    EXPECT_EQ(Globals::GetErrorHint(Record(3051, "", ""), ""),
              "Please ensure that the \"" + user + "\" user account has permission to modify the database file.");
    EXPECT_EQ(Globals::GetErrorHint(Record(ErrNum::TemplateMissing, "", ""), ""),
              "Please ensure that the \"" + user +
                  "\" user account has permission to read and modify the database file.");
    // For 429 the number alone does not decide: the hint depends on the reporting procedure, and
    // the same record from Other.Proc gets none.
    EXPECT_EQ(Globals::GetErrorHint(Record(429, "", ""), "Globals.InitializeDatabase"),
              "Access Tessaly Client requires Microsoft DAO 3.6 (dao360.dll)");
    EXPECT_EQ(Globals::GetErrorHint(Record(429, "", ""), "Other.Proc"), "");
    EXPECT_TRUE(Util::StartsWith(Globals::GetErrorHint(Record(3633, "", ""), ""),
                                 "Access Tessaly Client requires Microsoft Data Access Components (MDAC)."));
    EXPECT_EQ(Globals::GetErrorHint(Record(5, "", ""), ""), "");
    // A hint with an empty description follows the blank line of the header directly.
    EXPECT_TRUE(Util::EndsWith(Globals::BuildErrorReportText("", Record(3051, "", ""), "", ""),
                               "\r\n\r\nPlease ensure that the \"" + user +
                                   "\" user account has permission to modify the database file."));
}

TEST_F(ErrorHandling, ServiceRoleWritesThroughTheActivityHookAndGoesOn) {
    Globals::ServiceMode() = true;
    // The role is what puts "Service" into the log prefix that is checked at the end.
    Globals::Role() = "Service";
    std::vector<std::pair<std::string, int>> entries;
    Globals::Hooks().AddLogEntry = [&](const std::string& text, int type) {
        entries.emplace_back(text, type);
        // Passing the text on to the log gives the prefix check below a line to find.
        Globals::LogMessage(text);
    };
    try {
        RaiseError(ErrNum::UnknownDatabaseVersion, "GlobalsServer.UpdateDatabaseFormat", "Unknown database version");
    } catch (...) {
        // HandleError receives no exception as an argument; it works on the one being handled, so
        // it has to be called inside the catch block.
        Globals::HandleError("frmServerService.Form_Load");
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, 1);
    EXPECT_EQ(entries[0].first,
              "Error 0x800427DD from GlobalsServer.UpdateDatabaseFormat via frmServerService.Form_Load\r\n\r\n"
              "Unknown database version");
    // A report has to give its level back. If one were left over, the next unrelated error would
    // count as nested.
    EXPECT_EQ(Globals::ErrorDepth(), 0);
    EXPECT_NE(LogText().find("[Server Service "), std::string::npos);
}

TEST_F(ErrorHandling, ServiceEndsWhenAnErrorArrivesDuringAReport) {
    EXPECT_EXIT(
        {
            Globals::ServiceMode() = true;
            Globals::Role() = "Service";
            Globals::Hooks().AddLogEntry = [](const std::string&, int) {
                // The hook fails and handles its own error, so HandleError is entered a second
                // time while the report of "First failure" is still running. In service mode this
                // ends the process instead of returning to the hook.
                try {
                    RaiseError(3000, "DAO.Recordset", "Second failure");
                } catch (...) {
                    Globals::HandleError("GlobalsServer.AddLogEntry");
                }
            };
            try {
                RaiseError(5, "A.B", "First failure");
            } catch (...) {
                Globals::HandleError("A.B");
            }
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = LogText();
    // 3000 is 0xBB8. The second error reaches the log although the hook that normally takes
    // entries is the one that failed.
    EXPECT_NE(log.find("Error 0x00000BB8 from DAO.Recordset via GlobalsServer.AddLogEntry\r\n\r\nSecond failure"),
              std::string::npos);
    // The reason for the end is expected ahead of the line with the return value.
    const auto terminating = log.find("Service terminating due to above error");
    ASSERT_NE(terminating, std::string::npos);
    EXPECT_GT(log.find("Terminating with return value #1"), terminating);
}

TEST_F(ErrorHandling, ServiceEndsWhenTheActivityLogWriteFails) {
    EXPECT_EXIT(
        {
            Globals::ServiceMode() = true;
            Globals::Hooks().AddLogEntry = [](const std::string&, int) { throw std::runtime_error("disk full"); };
            Util::ErrAssert(false, "x");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string log = LogText();
    // What is looked up is the assertion that was being reported when the hook threw, not the
    // hook's "disk full".
    EXPECT_NE(log.find("Error 0x800427E1 from Util.ErrAssert\r\n\r\nAssert failed: x"), std::string::npos);
    EXPECT_NE(log.find("Service terminating due to above error"), std::string::npos);
    EXPECT_NE(log.find("Terminating with return value #1"), std::string::npos);
}

TEST_F(ErrorHandling, InteractiveAssertShowsTheDialogAndContinues) {
    Globals::Role() = "UI";
    std::vector<std::string> shown;
    // Stands in for the dialog and keeps its four arguments, with the number as hex text so that
    // all of them fit one vector of strings.
    Globals::ErrorDisplayHooks().ShowErrorDialog = [&](int32_t number, const std::string& source,
                                                      const std::string& description, const std::string& function) {
        shown = {Util::LongToHexString(number), source, description, function};
    };
    bool continued = false;
    // In the UI role a failed assertion is shown and then returns to its caller. Code after an
    // ErrAssert therefore runs with the condition unmet.
    Util::ErrAssert(false, "cmd cannot contain null");
    continued = true;
    EXPECT_TRUE(continued);
    // The assertion names itself as both source and function, so "Util.ErrAssert" appears twice.
    EXPECT_EQ(shown, (std::vector<std::string>{"0x800427E1", "Util.ErrAssert", "Assert failed: cmd cannot contain null",
                                               "Util.ErrAssert"}));
    EXPECT_NE(LogText().find("[Server UI "), std::string::npos);

    // The report text for 3050 carries a hint, as tested above, so this record can show that the
    // dialog's description leaves it out.
    ErrorRecord record = Record(3050, "DAO.Database", "Cannot open");
    record.Line = 42;
    Globals::ReportError("Globals.InitializeDatabase", record);
    EXPECT_EQ(shown[2], "Cannot open");  // the record's own description, without the hint
    EXPECT_EQ(shown[3], "Globals.InitializeDatabase:42");
}

TEST_F(ErrorHandling, NestedInteractiveErrorGoesToTheCriticalBox) {
    Globals::Role() = "UI";
    std::string criticalText;
    std::string criticalProc;
    Globals::ErrorDisplayHooks().ShowCriticalError = [&](const ErrorRecord&, const std::string& procName,
                                                        const std::string& text) {
        criticalProc = procName;
        criticalText = text;
    };
    // This stub runs while ReportError for "first" is still on the stack. Its own call to
    // ReportError is thus the second level, which goes to ShowCriticalError and not to the dialog
    // again; otherwise the stub would call itself without end.
    Globals::ErrorDisplayHooks().ShowErrorDialog = [](int32_t, const std::string&, const std::string&,
                                                      const std::string&) {
        // A timer fires while the dialog is up and fails.
        Globals::ReportError("frmX.tmr_Timer", Record(6, "frmX.tmr_Timer", "Overflow"));
    };
    Globals::ReportError("A.B", Record(5, "A.B", "first"));
    EXPECT_EQ(criticalProc, "frmX.tmr_Timer");
    // Source and procedure are the same here, so the text has no "via" part.
    EXPECT_EQ(criticalText, "Error 0x00000006 from frmX.tmr_Timer\r\n\r\nOverflow");
    // Both levels have been given back once the outer call returns.
    EXPECT_EQ(Globals::ErrorDepth(), 0);
}

TEST_F(ErrorHandling, ReraisePassesTheRecordOnUnchanged) {
    ErrorRecord record = Record(53, "Util.ReadFromFile", "File not found");
    record.HelpFile = "help.hlp";
    record.HelpContext = 9;
    try {
        // With true as the third argument ReportError throws a QAVError after reporting, so the
        // FAIL below is reached only if it returns normally.
        Globals::ReportError("Caller.Proc", record, true);
        FAIL() << "not re-raised";
    } catch (const QAVError& error) {
        EXPECT_EQ(error.Record().Number, 53);
        // The source stays the place where the error began and does not become Caller.Proc, so a
        // handler further up still learns its origin.
        EXPECT_EQ(error.Record().Source, "Util.ReadFromFile");
        EXPECT_EQ(error.Record().Description, "File not found");
        EXPECT_EQ(error.Record().HelpFile, "help.hlp");
        EXPECT_EQ(error.Record().HelpContext, 9);
    }
    // The level is given back even though ReportError was left by an exception.
    EXPECT_EQ(Globals::ErrorDepth(), 0);
}

TEST_F(ErrorHandling, ThirdNestedReportEndsQuietly) {
    EXPECT_EXIT(
        {
            Globals::ErrorDepth() = 2;
            Globals::ReportError("A.B", Record(5, "A.B", "third"));
        },
        ::testing::ExitedWithCode(1), "");
    // Not even the line with the return value is written, unlike in the service cases above.
    EXPECT_EQ(LogText(), "");
}

TEST_F(ErrorHandling, CaptureErrorOfForeignExceptions) {
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // An exception that is not a QAVError carries no number of its own: it is given 5, and its
        // what() text becomes the description.
        const ErrorRecord record = Globals::CaptureError();
        EXPECT_EQ(record.Number, 5);
        EXPECT_EQ(record.Description, "boom");
    }
}

TEST_F(ErrorHandling, AppendDataToError) {
    ErrorRecord record = Record(5, "x", "desc");
    std::string data(3000, 'A');
    // The NUL shows that the length comes from the string and not from a terminator, and 0xFF that
    // high bytes print as two digits without sign extension.
    data[0] = '\0';
    data[1] = '\xFF';
    Globals::AppendDataToError(record, data);
    // The dump starts with the full length, 3000, but shows only 2048 bytes: the two set above and
    // 2046 times " 41" for 'A'. The " [...]" stands for the other 952.
    const std::string expectedDump = "[3000] 00 FF" + [] {
        std::string rest;
        for (int i = 2; i < 2048; ++i) rest += " 41";
        return rest;
    }() + " [...]";
    EXPECT_EQ(record.Description, "desc\r\n\r\n" + expectedDump);

    ErrorRecord shortRecord = Record(5, "x", "d");
    Globals::AppendDataToError(shortRecord, "abc");
    // The short dump closes with a 00 that the length in brackets does not count.
    EXPECT_EQ(shortRecord.Description, "d\r\n\r\n[3] 61 62 63 00");
    // The one-line form prints the number in decimal, unlike the report text.
    EXPECT_EQ(Globals::FormatErrorOneLine(Record(5, "A.B", "text")), "Error #5 from A.B: text");
}

TEST_F(ErrorHandling, ErrorTexts) {
    EXPECT_EQ(Win32::GetErrorString(10054), "Connection reset by peer");
    EXPECT_EQ(Win32::GetErrorString(11031), "A reserved policy element was found in the QOS provider-specific buffer.");
    EXPECT_EQ(Win32::GetErrorString(10102), Win32::GetErrorString(10110));
    EXPECT_EQ(Win32::GetErrorString(5), "Access is denied.");
    EXPECT_EQ(Win32::GetErrorString(1060), "The specified service does not exist as an installed service.");
    // A code without a text gives an empty string, not a placeholder; this holds inside the socket
    // range as well as far outside it.
    EXPECT_EQ(Win32::GetErrorString(10109), "");
    EXPECT_EQ(Win32::GetErrorString(987654), "");
    EXPECT_EQ(Win32::GetLastErrorString(10061), "10061 Connection refused");
    // These texts are placed inside longer messages such as "API Error 5: ...", so each must be
    // present and free of line breaks.
    for (int32_t code : {0, 2, 3, 5, 32, 87, 183, 1056, 1062, 1073, 1219, 1332}) {
        const std::string text = Win32::GetErrorString(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find('\r'), std::string::npos) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
    }
    EXPECT_EQ(Win32::ErrnoToWindows(ENOENT), 2);
    // EACCES is 13 on Linux and must come out as 5, so the codes are mapped and not passed
    // through.
    EXPECT_EQ(Win32::ErrnoToWindows(EACCES), 5);
    EXPECT_EQ(Win32::ErrnoToWindows(ECONNREFUSED), 10061);
    // Socket calls: Winsock's own codes where it has them, the general ones otherwise.
    EXPECT_EQ(Win32::ErrnoToWinsock(EINVAL), 10022);
    EXPECT_EQ(Win32::ErrnoToWinsock(EPIPE), 10054);
    EXPECT_EQ(Win32::ErrnoToWinsock(ECONNREFUSED), 10061);
    EXPECT_EQ(Win32::ErrnoToWinsock(ENOMEM), 8);
    // The number chosen for ESRCH is left open; what matters is that its text is the system's own.
    const int32_t foreign = Win32::ErrnoToWindows(ESRCH);
    EXPECT_EQ(Win32::GetErrorString(foreign), std::strerror(ESRCH));
    // Set directly before the call, since any library call in between could change errno.
    errno = ECONNRESET;
    EXPECT_EQ(Win32::GetLastErrorString(), "10054 Connection reset by peer");
}

TEST_F(ErrorHandling, APIErrorReportsAndContinues) {
    Win32::APIError("ServiceControl.StartService", 5);
    EXPECT_NE(LogText().find("Error 0x800427E0 from ServiceControl.StartService via Win32.APIError\r\n\r\n"
                             "API Error 5: Access is denied.\r\n"),
              std::string::npos);
    // Without a code APIError takes errno, here mapped to 2, so nothing may come between these two
    // lines.
    errno = ENOENT;
    Win32::APIError("File.OpenFile");
    EXPECT_NE(LogText().find("API Error 2: The system cannot find the file specified."), std::string::npos);
}
}  // namespace
