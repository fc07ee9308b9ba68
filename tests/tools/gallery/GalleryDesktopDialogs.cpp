// The desktop roles' dialogs: the close countdown (short and long message,
// one widened to fit, one that scrolls, forced, blinking) and the new-version notice. The Access window is one
// that always exists, so the countdown never closes anything.
#include <QWidget>

#include "GalleryScene.h"
#include "frmClientNewVersion.h"
#include "frmClientTerminateFrontend.h"

namespace {

class GalleryAccessWindow : public AccessMainWindow {
public:
    GalleryAccessWindow() : AccessMainWindow(1, 1) {}
    bool Exists() const override { return true; }
    bool RequestClose() override { return false; }
    bool Quit() override { return false; }
    bool Terminate() override { return false; }
};

constexpr int64_t kStartTick = 1000000;

QWidget* Countdown(int32_t seconds, bool force, const std::string& message, int64_t elapsedMs = 0)
{
    frmClientTerminateFrontend::SetWindowOpener(
        [](Desktop::WindowHandle) { return std::make_unique<GalleryAccessWindow>(); });
    // A clock that stands still: the title shows the moment the scene is about.
    frmClientTerminateFrontend::SetClock([] { return kStartTick; });
    auto* dialog = new frmClientTerminateFrontend;
    dialog->ShowDialog(1, 1, "Sales", seconds, force, message);
    frmClientTerminateFrontend::SetClock([elapsedMs] { return kStartTick + elapsedMs; });
    return dialog;
}

const char kShortMessage[] = "Sales is being updated. Please save your work and close it.";

std::string LongMessage()
{
    std::string text = "<p><b>Maintenance of the Sales database</b></p><p>The following changes are installed "
                       "tonight:</p><ul>";
    for (int i = 1; i <= 12; ++i) text += "<li>Change " + std::to_string(i) + " to the order forms and reports</li>";
    return text + "</ul><p>Questions: <a href=\"mailto:helpdesk@example.org\">helpdesk@example.org</a></p>";
}

TESSALY_GALLERY_SCENE("countdown-short", [] { return Countdown(300, false, kShortMessage); });
TESSALY_GALLERY_SCENE("countdown-long", [] { return Countdown(300, false, LongMessage()); });
// A message longer than the screen: the dialog stays on it and the message scrolls.
TESSALY_GALLERY_SCENE("countdown-ninety-lines", [] {
    std::string lines;
    for (int i = 1; i <= 90; ++i) lines += "Line " + std::to_string(i) + " of the administrator's message<br>";
    return Countdown(300, true, lines);
});
// Long paragraphs too tall for the design's width: the dialog widens until they fit.
TESSALY_GALLERY_SCENE("countdown-widened", [] {
    std::string text = "<p><b>Maintenance of the Sales database tonight</b></p>";
    for (int i = 1; i <= 8; ++i)
        text += "<p>Step " + std::to_string(i) +
                ": the order forms, the invoice reports and the customer lists of the sales desk are replaced, "
                "and the copies on this workstation are brought up to date.</p>";
    return Countdown(300, false, text);
});
TESSALY_GALLERY_SCENE("countdown-forced", [] { return Countdown(90, true, kShortMessage); });
// 90 s order, 21 s left: past the blink start, in a half second without the time.
TESSALY_GALLERY_SCENE("countdown-blinking", [] { return Countdown(90, true, kShortMessage, 69500); });
TESSALY_GALLERY_SCENE("new-version-notice", [] {
    auto* notice = new frmClientNewVersion;
    notice->ShowDialog(1, "Sales");
    return notice;
});

}  // namespace
