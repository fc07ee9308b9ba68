/*
 * Chooses the status text and image by testing the conditions in order of precedence, the first
 * that applies winning. ActivityText builds the line for a recent entry. The current time is
 * passed in, so the result follows from the arguments and the system locale.
 */
#include "StatusStripMessage.h"

#include <QLocale>

#include "UtilTimeScale.h"

namespace {
// Empty when the text already names it (exact, case-sensitive).
std::string UnlessNamedIn(const std::string& text, const std::string& name) {
    return !name.empty() && text.find(name) != std::string::npos ? std::string() : name;
}
}  // namespace

std::string StatusStripMessage::ActivityText(const Entry& entry) {
    const QLocale locale = QLocale::system();
    std::string text = (locale.toString(entry.Time.date(), QLocale::ShortFormat) + " " +
                        locale.toString(entry.Time.time(), QLocale::ShortFormat))
                           .toStdString() +
                       ": " + entry.Text;
    // All three names are looked up before any is appended, so one name cannot hide another.
    const std::string workstation = UnlessNamedIn(text, entry.Workstation);
    const std::string user = UnlessNamedIn(text, entry.User);
    const std::string frontend = UnlessNamedIn(text, entry.Frontend);
    // Sales, Ann and PC1 give " (Sales, Ann on PC1)"; without the user it is " (Sales, PC1)".
    if (!workstation.empty() || !user.empty()) {
        text += " (";
        if (!frontend.empty()) text += frontend + ", ";
        text += user;
        if (!user.empty() && !workstation.empty()) text += " on ";
        text += workstation + ")";
    } else if (!frontend.empty()) {
        text += " (" + frontend + ")";
    }
    return text;
}

StatusStripMessage StatusStripMessage::Choose(bool loaded, bool connected, const std::optional<Entry>& newest,
                                              const QDateTime& now) {
    if (!loaded) return {};
    if (!connected) return {NotConnectedText, "KEY_UNKNOWN"};
    if (!newest) return {"Idle", "KEY_GOOD"};
    // More than 7 whole seconds: 8 or more, on the tests' time scale too.
    const qint64 age = newest->Time.msecsTo(now);
    // Unscaled, the limit is 8000 ms: an entry 7999 ms old still shows.
    if (age >= Util::ScaledInterval(IdleAfter + 1000)) return {"Idle", "KEY_GOOD"};
    return {ActivityText(*newest), "KEY_ACTIVE"};
}
