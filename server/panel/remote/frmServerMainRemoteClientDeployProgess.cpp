/*
 * Shows a deployment's log while the deployment runs on the dialog's own thread. ShowModal creates
 * the run, the first show starts it through a timer, and DoIt returns only when it has ended. In
 * between, the window stays alive because AddLog and KeepResponsive process waiting events, which
 * is also how a click on Cancel gets through. m_Done separates the two phases: before it is set,
 * every way of closing asks for cancellation, and after it the dialog closes.
 */
#include "frmServerMainRemoteClientDeployProgess.h"

#include <QCloseEvent>
#include <algorithm>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QTime>
#include <QTimer>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"

namespace {
// The layout's measures in pixels (120 twips is 8 pixels at 96 dots per inch).
constexpr int Margin = 8;
constexpr int ButtonGap = 8;     // below the button
constexpr int LogSpacing = 32;   // label, button and their gaps around the log box
constexpr int MinimumWidth = 350;
constexpr int MinimumHeight = 250;
// Window events run at least this often while the run waits for a workstation.
constexpr qint64 ResponsivenessMs = 40;

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

frmServerMainRemoteClientDeployProgess::frmServerMainRemoteClientDeployProgess(QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerMainRemoteClientDeployProgess");
    setWindowTitle("Deploying Access Tessaly...");
    BuildControls();
    resize(480, 360);
    m_minSize.MinWidth(MinimumWidth);
    m_minSize.MinHeight(MinimumHeight);
    m_minSize.hWnd(this);
}

frmServerMainRemoteClientDeployProgess::~frmServerMainRemoteClientDeployProgess() = default;

void frmServerMainRemoteClientDeployProgess::BuildControls() {
    lblMessage = new QLabel(
        "Deploying the Access Tessaly Client to workstations. This may take a few minutes depending on the number of "
        "installations being deployed.",
        this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setWordWrap(true);
    lblMessage->move(Margin, Margin);
    // 464 is the dialog's first width of 480 less the margin of 8 on both sides.
    lblMessage->setFixedHeight(lblMessage->heightForWidth(464) + 4);
    txtLog = new QPlainTextEdit(this);
    txtLog->setObjectName("txtLog");
    txtLog->setReadOnly(true);
    // A long line (a path, a workstation's error text) wraps at the log's
    // width instead of running past its right edge.
    txtLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setDefault(true);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmServerMainRemoteClientDeployProgess::ShowModal(const StringVector& vecSourceFilePaths,
                                                     const StringVector& vecComputerNames, const std::string& Username,
                                                     const std::string& Password) {
    try {
        m_run = std::make_unique<RemoteClientDeployment>(static_cast<DeploymentHost&>(*this), vecSourceFilePaths, vecComputerNames, Username, Password);
        // Both flags are set before exec, because showEvent reads the first and the closing paths
        // read the second.
        m_FirstActivate = true;
        m_Done = false;
        exec();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.ShowModal");
    }
}

void frmServerMainRemoteClientDeployProgess::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The run starts once the dialog is on the screen, outside the show.
    if (m_FirstActivate) QTimer::singleShot(0, this, [this] { Form_Activate(); });
}

void frmServerMainRemoteClientDeployProgess::Form_Activate() {
    // A second show before the timer fires queues another call; the flag lets only the first one
    // start the run.
    if (!m_FirstActivate) return;
    m_FirstActivate = false;
    DoIt();
}

void frmServerMainRemoteClientDeployProgess::DoIt() {
    try {
        m_run->DoIt();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.DoIt");
    }
    // Reached after an exception too, so that the dialog can still be closed. The button is
    // enabled again because a confirmed cancellation has disabled it.
    cmdCancel->setText("Close");
    cmdCancel->setEnabled(true);
    m_Done = true;
}

void frmServerMainRemoteClientDeployProgess::AddLog(const std::string& text) {
    try {
        Globals::LogMessage(text);
        // insertPlainText writes at the cursor, which a click in the log may have moved.
        txtLog->moveCursor(QTextCursor::End);
        QString line = QString::fromStdString(text);
        // An empty text gets no time and so makes a blank line.
        if (!text.empty()) line.prepend(QTime::currentTime().toString("HH:mm:ss "));
        // The line break goes before each line but the first, so the log does not end in an empty
        // line.
        if (!txtLog->document()->isEmpty()) line.prepend('\n');
        txtLog->insertPlainText(line);
        txtLog->ensureCursorVisible();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        m_lastResponse = NowMs();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.AddLog");
    }
}

// Cheap enough to call often: with the last response at 1000 ms, a call at 1030 returns at once
// and one at 1045 processes events. A click on Cancel handled here opens its question inside this
// call, so the run waits for the answer.
void frmServerMainRemoteClientDeployProgess::KeepResponsive() {
    const qint64 now = NowMs();
    if (now - m_lastResponse < ResponsivenessMs) return;
    m_lastResponse = now;
    QCoreApplication::processEvents();
}

void frmServerMainRemoteClientDeployProgess::cmdCancel_Click() {
    try {
        if (m_Done) {
            cmdCancel->setEnabled(false);
            // Not reject, which is overridden to come back to this method.
            accept();
            return;
        }
        // Escape and the window's close button lead here as well, even while the button is
        // disabled.
        if (!cmdCancel->isEnabled()) return;  // cancelling already
        using namespace Globals::MsgBoxStyle;
        if (Globals::MsgBox("Are you sure you want to cancel the deployment?", OKCancel | Question | DefaultButton2) !=
            Globals::MsgBoxAnswer::OK)
            return;
        cmdCancel->setEnabled(false);
        // Only tells the run to stop; the dialog stays until DoIt has returned and set m_Done.
        if (m_run) m_run->Cancel();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.cmdCancel_Click");
    }
}

// QDialog calls this for Escape and would hide the dialog in the middle of the run.
void frmServerMainRemoteClientDeployProgess::reject() { cmdCancel_Click(); }

void frmServerMainRemoteClientDeployProgess::closeEvent(QCloseEvent* event) {
    // The run works on this dialog: it may only go once the run has ended.
    if (m_Done) {
        // QDialog's handler calls reject for a visible dialog, so this too ends in cmdCancel_Click
        // and its accept.
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cmdCancel_Click();
}

void frmServerMainRemoteClientDeployProgess::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

// Too small a window gives negative sizes, which the widgets refuse quietly.
void frmServerMainRemoteClientDeployProgess::Form_Resize() {
    const int left = lblMessage->x();
    const int width = std::max(0, this->width() - 2 * left);
    // The height follows the width, since a narrower label wraps onto more lines; the log's place
    // below is worked out from it.
    lblMessage->setFixedHeight(lblMessage->heightForWidth(width) + 4);
    lblMessage->resize(width, lblMessage->height());
    const QSize button = cmdCancel->sizeHint().expandedTo(QSize(90, 0));
    cmdCancel->setGeometry((this->width() - button.width()) / 2, height() - ButtonGap - button.height(), button.width(),
                           button.height());
    // Leaves the same gap below the label as above it. With a label 34 high at y 8, a button 24
    // high and a window 360 high, the log starts at 50 and is 270 high; it ends at 320, 8 above
    // the button at 328.
    const int top = 2 * lblMessage->y() + lblMessage->height();
    txtLog->setGeometry(left, top, width, std::max(0, height() - lblMessage->height() - button.height() - LogSpacing));
}
