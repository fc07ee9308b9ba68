// The local link's messages: fields in their order, on the wire as the
// receivers split them.
#include <gtest/gtest.h>

#include "GlobalsChecksum.h"
#include "LocalLink.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"

using namespace LocalLink;

namespace {
// Joins the parts with a NUL byte between them. A single literal would not do, because its
// conversion to std::string stops at the first NUL. The pair "frontend_version_history" and "12"
// gives 24 + 1 + 2 = 27 bytes.
std::string Nul(std::initializer_list<const char*> parts) {
    std::string text;
    bool first = true;
    for (const char* part : parts) {
        // The flag is used instead of asking whether text is empty, so an empty first part would
        // still be followed by its separator.
        if (!first) text += '\0';
        text += part;
        first = false;
    }
    return text;
}
}  // namespace

TEST(LocalLink, MessagesCarryTheirFieldsInOrder) {
    struct Case {
        Message message;
        std::string command;
        std::vector<std::string> params;
    };
    // The fields not set here must still take their places on the wire: the expected row shows
    // them as empty strings at positions 6, 9 and 11 of 11.
    FrontendEntryFields entry;
    entry.FrontendID = 7;
    entry.Username = "PC\\alice";
    entry.FrontendName = "Orders";
    entry.FrontendLocation = "/home/alice/.local/share/Access Tessaly/7/";
    entry.FrontendFilename = "orders.mdb";
    entry.FrontendVersionID = 12;
    entry.FriendlyVersionNumber = "1.2.3";
    entry.DesktopIconPath = "/home/alice/Desktop/Orders.desktop";
    // Only five of the eight expected fields are set. The last three are sent as empty strings,
    // not dropped, so the receiver can count on the positions.
    StartOrder order;
    order.FrontendID = 7;
    order.FrontendVersionID = 12;
    order.FrontendName = "Orders";
    order.AccessPath = "/opt/access";
    order.DatabasePath = "/x/orders.mdb";
    // Each row holds a built message, then the command and fields it must have. START_FRONTEND
    // appears with three layouts: two fields as a request, eight as an order and four towards the
    // server, so a receiver can't tell the layout from the command alone. Booleans travel as "1"
    // and "0". The refusal of a pass-through returns the refused data as one field, although that
    // data has a NUL inside.
    const Case cases[] = {
        {HelloMessage("UI"), "HELLO", {"QAV", "UI", Util::AppVersion()}},
        {StartFrontendRequest(7, "Orders"), "START_FRONTEND", {"7", "Orders"}},
        {FrontendVersionHistoryRequest(12), "PASS_THROUGH", {"FRONTEND_VERSION_HISTORY", "12"}},
        {FrontendStartReport(7, 4194305, 1500, "11.0.6566", "/x/orders.mdb", 12),
         "FRONTEND_START",
         {"7", "4194305", "1500", "11.0.6566", "/x/orders.mdb", "12"}},
        {FrontendEndReport(7, 4194305), "FRONTEND_END", {"7", "4194305"}},
        {FrontendListBeginMessage(), "FRONTEND_LIST_BEGIN", {}},
        {FrontendEntryMessage(entry),
         "FRONTEND_ENTRY",
         {"7", "PC\\alice", "Orders", "/home/alice/.local/share/Access Tessaly/7/", "orders.mdb", "", "12", "1.2.3", "",
          "/home/alice/Desktop/Orders.desktop", ""}},
        {FrontendListEndMessage(), "FRONTEND_LIST_END", {}},
        {FrontendRemoveMessage(7), "FRONTEND_REMOVE", {"7"}},
        {ServerAvailableMessage(true), "SERVER_AVAILABLE", {"1"}},
        {ServerAvailableMessage(false), "SERVER_AVAILABLE", {"0"}},
        {StartHelperMessage(), "START_HELPER", {}},
        {MsgBoxMessage(TemporarilyUnavailable, "Orders", MsgBoxCritical),
         "MSGBOX",
         {"The application is temporarily unavailable.\r\n\r\nPlease try again in a few moments.", "Orders", "16"}},
        {StartFrontendDoneMessage(), "START_FRONTEND_DONE", {}},
        {StartOrderMessage(order),
         "START_FRONTEND",
         {"7", "12", "Orders", "/opt/access", "/x/orders.mdb", "", "", ""}},
        {NewVersionMessage(7, "Orders"), "NEW_VERSION", {"7", "Orders"}},
        {TerminateMessage(), "TERMINATE", {"Duplicate helper username"}},
        {ResetActiveFrontendsStatusMessage(), "RESET_ACTIVE_FRONTENDS_STATUS", {}},
        {CloseFrontendMessage(7, 99, "Orders", 60, true, "Bye"), "CLOSE_FRONTEND", {"7", "99", "Orders", "60", "1", "Bye"}},
        {UpdatedBinaryMessage("/opt/new"), "UPDATED_BINARY", {"/opt/new"}},
        {PassThroughRefusal(Nul({"frontend_version_history", "12"})),
         "GENERAL_ERROR",
         {"87", "Server not connected", "PASS_THROUGH", Nul({"frontend_version_history", "12"})}},
        {ConnectReport("UI", 3, 250, "PC\\alice", "Alice", "/home/alice/.local/share/"),
         "CONNECT",
         {"UI", "3", "250", "PC\\alice", "Alice", "/home/alice/.local/share/"}},
        {DisconnectReport("HELPER", 4), "DISCONNECT", {"HELPER", "4"}},
        {StartFrontendToServer(4, 7, "Orders", 3), "START_FRONTEND", {"4", "7", "Orders", "3"}},
    };
    // Checks a row twice: first the fields as held in the message, then the text after Build and
    // SplitMessage. The second check catches a message whose fields are right but which a receiver
    // would split wrongly.
    for (const Case& c : cases) {
        EXPECT_EQ(c.message.Command, c.command);
        EXPECT_EQ(c.message.Params, c.params) << c.command;
        std::string context, command, data;
        Util::SplitMessage(c.message.Build("ctx"), context, command, data);
        EXPECT_EQ(context, "ctx");
        EXPECT_EQ(command, c.command);
        // Compares the joined text, not separate fields, so a row without fields is held against
        // what JoinParams gives for an empty list.
        EXPECT_EQ(data, Util::JoinParams(c.params));
    }
}

// The one failure reply: code and text first, then whatever it is about, an
// empty field kept in its place (a command whose parameters were empty).
TEST(LocalLink, GeneralErrorCarriesCodeTextAndWhatItIsAbout) {
    // The first row leaves out the optional list and must get exactly two fields. In the second,
    // the empty last entry has to survive, which makes five. The third shows that a negative code
    // is written in signed decimal, with its minus sign.
    const struct {
        Message message;
        std::vector<std::string> params;
    } cases[] = {
        {GeneralErrorMessage(87, "Unable to locate frontend version #12"),
         {"87", "Unable to locate frontend version #12"}},
        {GeneralErrorMessage(5, "Access is denied.", {"MKDIR", "/x", ""}), {"5", "Access is denied.", "MKDIR", "/x", ""}},
        {GeneralErrorMessage(-2147467259, "Failed", {"FRONTEND_VERSION_DEPLOY"}),
         {"-2147467259", "Failed", "FRONTEND_VERSION_DEPLOY"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.Command, "GENERAL_ERROR");
        EXPECT_EQ(c.message.Params, c.params);
    }
}

TEST(LocalLink, LoginsCarryTheCheckValueOfTheirUser) {
    const Message ui = UILogin("PC\\alice", "Alice", "/home/alice/.local/share/");
    // This is an ASSERT because the lines below index into Params, and reading past the end of a
    // shorter vector is undefined.
    ASSERT_EQ(ui.Params.size(), 4u);
    EXPECT_EQ(ui.Params[0], Globals::GenerateQAVChecksum("PC\\alice"));
    // The line above computes its expected value with the same function, so it can't notice a
    // change in the function itself. The fixed length of 16 is an independent check on its form.
    EXPECT_EQ(ui.Params[0].size(), 16u);
    EXPECT_EQ(ui.Params[1], "PC\\alice");
    const Message helper = HelperLogin("PC\\bob", "", "/l/", "/d/", "/s/");
    // The empty second argument keeps its place between the user name and the first folder, so the
    // folders do not move up.
    EXPECT_EQ(helper.Params, (std::vector<std::string>{Globals::GenerateQAVChecksum("PC\\bob"), "PC\\bob", "", "/l/",
                                                        "/d/", "/s/"}));
    // The check value depends on upper and lower case: a login whose user name differs only in one
    // letter's case needs another value.
    EXPECT_NE(Globals::GenerateQAVChecksum("PC\\bob"), Globals::GenerateQAVChecksum("PC\\Bob"));
}
