// The status strip's left panel: the newest activity with the names its text
// does not already hold, idle after seven seconds (scaled), the link down and
// the window still loading.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>

#include "StatusStripMessage.h"

namespace {
using Entry = StatusStripMessage::Entry;

// Checks the two static functions that decide what the strip's left panel shows, without opening a
// window. ActivityText builds the line for one log entry, and Choose picks between that line,
// idle, link down and blank from two flags, the newest entry and a time the caller passes in.
// Stamp builds the expected date and time with the system locale's short formats, so the
// expectations follow the machine's settings. The tests that depend on age first set or clear
// TESSALY_TIME_SCALE, because a value left in the process would move the idle limit.
std::string Stamp(const QDateTime& t) {
    const QLocale locale = QLocale::system();
    return (locale.toString(t.date(), QLocale::ShortFormat) + " " + locale.toString(t.time(), QLocale::ShortFormat))
        .toStdString();
}

TEST(StatusStripMessageTest, TheEntryNamesWhatItsTextDoesNotHoldAlready) {
    const QDateTime t(QDate(2026, 3, 4), QTime(9, 5, 0));
    const std::string at = Stamp(t) + ": ";
    // Names left over go in brackets, the frontend first. User and workstation join as "user on
    // workstation" only when both remain; when no name remains there are no brackets.
    const struct {
        Entry entry;
        std::string expected;
    } cases[] = {
        // Text already names the workstation: the user alone in brackets.
        {{t, "Workstation PC7 connected", "", "PC7", "DOM\\alice"}, at + "Workstation PC7 connected (DOM\\alice)"},
        {{t, "Frontend started", "Sales", "PC7", "DOM\\alice"}, at + "Frontend started (Sales, DOM\\alice on PC7)"},
        {{t, "Frontend started", "Sales", "PC7", ""}, at + "Frontend started (Sales, PC7)"},
        {{t, "Frontend started", "Sales", "", "DOM\\alice"}, at + "Frontend started (Sales, DOM\\alice)"},
        {{t, "New version released", "Sales", "", ""}, at + "New version released (Sales)"},
        {{t, "Sales: new version released", "Sales", "", ""}, at + "Sales: new version released"},
        {{t, "Service started", "", "", ""}, at + "Service started"},
        // Exact, case-sensitive search.
        {{t, "workstation pc7 connected", "", "PC7", ""}, at + "workstation pc7 connected (PC7)"},
        {{t, "User DOM\\alice logged on at PC7", "Sales", "PC7", "DOM\\alice"},
         at + "User DOM\\alice logged on at PC7 (Sales)"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusStripMessage::ActivityText(c.entry), c.expected) << c.entry.Text;
}

TEST(StatusStripMessageTest, ChoosesByLoadingLinkAndAge) {
    ::unsetenv("TESSALY_TIME_SCALE");
    // One reading of the clock serves both the entries and Choose, so the ages are exact however
    // slowly the test runs.
    const QDateTime now = QDateTime::currentDateTime();
    const Entry threeSecondsOld{now.addSecs(-3), "Workstation PC7 connected", "", "PC7", "DOM\\alice"};
    const Entry eightSecondsOld{now.addSecs(-8), "Workstation PC7 connected", "", "PC7", "DOM\\alice"};
    // 7.9 s still counts as seven whole seconds and stays active; the limit is passed at 8 s.
    const Entry sevenAndABit{now.addMSecs(-7900), "x", "", "", ""};
    // Rows are ordered by precedence: loading blanks the panel even with a fresh entry, and a lost
    // link hides that entry too.
    const struct {
        const char* name;
        bool loaded, connected;
        std::optional<Entry> newest;
        std::string text, image;
    } cases[] = {
        {"loading", false, true, threeSecondsOld, "", ""},
        {"loading, link down", false, false, std::nullopt, "", ""},
        {"link down", true, false, threeSecondsOld, StatusStripMessage::NotConnectedText, "KEY_UNKNOWN"},
        {"empty log", true, true, std::nullopt, "Idle", "KEY_GOOD"},
        {"3 s old", true, true, threeSecondsOld,
         StatusStripMessage::ActivityText(threeSecondsOld), "KEY_ACTIVE"},
        {"7 whole seconds", true, true, sevenAndABit, StatusStripMessage::ActivityText(sevenAndABit), "KEY_ACTIVE"},
        {"8 s old", true, true, eightSecondsOld, "Idle", "KEY_GOOD"},
    };
    for (const auto& c : cases) {
        const StatusStripMessage chosen = StatusStripMessage::Choose(c.loaded, c.connected, c.newest, now);
        EXPECT_EQ(chosen.Text, c.text) << c.name;
        EXPECT_EQ(chosen.ImageKey, c.image) << c.name;
    }
    // The table compares Choose with ActivityText itself, so the full text is pinned once here.
    EXPECT_EQ(StatusStripMessage::ActivityText(threeSecondsOld),
              Stamp(threeSecondsOld.Time) + ": Workstation PC7 connected (DOM\\alice)");
}

// At scale 0.1 the seven seconds shrink to 0.7 s: an entry 500 ms old is still active, one 1000 ms
// old is idle.
TEST(StatusStripMessageTest, TheIdleTimeIsScaledLikeEveryInterval) {
    ::setenv("TESSALY_TIME_SCALE", "0.1", 1);
    const QDateTime now = QDateTime::currentDateTime();
    const Entry halfASecond{now.addMSecs(-500), "x", "", "", ""};
    const Entry aSecond{now.addMSecs(-1000), "x", "", "", ""};
    EXPECT_EQ(StatusStripMessage::Choose(true, true, halfASecond, now).ImageKey, "KEY_ACTIVE");
    EXPECT_EQ(StatusStripMessage::Choose(true, true, aSecond, now).ImageKey, "KEY_GOOD");
    ::unsetenv("TESSALY_TIME_SCALE");
}
}  // namespace
