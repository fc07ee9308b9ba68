#pragma once
// The left panel of the main window's status strip: what the panel says and
// with which image, from the window's state, the link and the newest
// activity-log entry.
//
// Loading: nothing. The link down: the not-connected text with "KEY_UNKNOWN".
// No entry: "Idle" with "KEY_GOOD". Otherwise the entry's time (the system's
// short date and time), ": ", its text and, in brackets, those of its
// frontend, user and workstation that the text does not already name, with
// "KEY_ACTIVE"; once the entry is more than IdleAfter ms old (whole seconds,
// scaled for tests) it is "Idle" again.

#include <QDateTime>
#include <optional>
#include <string>

class StatusStripMessage {
public:
    static constexpr int32_t IdleAfter = 7000;
    static constexpr const char* NotConnectedText =
        "Not connected to server. Please check that the service is running.";

    // The newest activity-log entry, each name empty when its cell is empty.
    struct Entry {
        QDateTime Time;
        std::string Text;
        std::string Frontend;
        std::string Workstation;
        std::string User;
    };

    std::string Text;      // without the leading space the panel shows
    std::string ImageKey;  // "" while loading

    static StatusStripMessage Choose(bool loaded, bool connected, const std::optional<Entry>& newest,
                                     const QDateTime& now);
    // The entry's line: time, ": ", text and the names in brackets.
    static std::string ActivityText(const Entry& entry);
};
