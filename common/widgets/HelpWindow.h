#pragma once
// The program's help window: shows the local HTML help pages, follows their
// links inside the help folder and hands other addresses to the desktop.
// One window per process, reused for every topic.

#include <QTextBrowser>

#include <string>

class HelpWindow : public QTextBrowser {
    Q_OBJECT
public:
    // Shows page (a local file) scrolled to anchor; false when the page does not exist.
    static bool ShowPage(const std::string& page, const std::string& anchor);
    static HelpWindow* Instance();

protected:
    // Escape closes the window, as it closes the program's other windows.
    void keyPressEvent(QKeyEvent* event) override;
    // A closed window is deleted: the next topic opens a new one.
    void closeEvent(QCloseEvent* event) override;

private:
    explicit HelpWindow(QWidget* parent = nullptr);
};
