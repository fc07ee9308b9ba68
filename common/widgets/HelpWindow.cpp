/*
 * Shows help pages in a single browser window, held by a guarded pointer that turns null when the
 * window is destroyed. ShowPage creates the window on demand, loads the page or a not-found text,
 * and brings it to the front. Closing the window deletes it and empties the pointer.
 */
#include "HelpWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QUrl>

#include "ProgramHooks.h"
#include "UtilPaths.h"

namespace {
QPointer<HelpWindow> g_window;
}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent) {
    setObjectName("HelpWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    setOpenExternalLinks(false);
    setOpenLinks(true);
    resize(800, 600);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (!url.isLocalFile() && !url.isRelative()) {
            Util::ShellOpen(url.toString().toStdString());
            // Stay on the current page.
            setSource(source());
        }
    });
}

HelpWindow* HelpWindow::Instance() { return g_window; }

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

void HelpWindow::closeEvent(QCloseEvent* event) {
    // Delete-on-close destroys the window later, from the event loop; clearing the pointer now
    // keeps a ShowPage in between from reusing it.
    if (g_window == this) g_window = nullptr;
    QTextBrowser::closeEvent(event);
}

bool HelpWindow::ShowPage(const std::string& page, const std::string& anchor) {
    if (!g_window) g_window = new HelpWindow();
    g_window->setWindowTitle(QString::fromStdString(Globals::Hooks().ProgramTitle + " Help"));
    const QString file = QString::fromStdString(page);
    const bool exists = QFileInfo(file).isFile();
    if (exists) {
        QUrl url = QUrl::fromLocalFile(file);
        if (!anchor.empty()) url.setFragment(QString::fromStdString(anchor));
        g_window->setSource(url);
    } else {
        g_window->setPlainText("The help page " + file + " cannot be found.");
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return exists;
}
