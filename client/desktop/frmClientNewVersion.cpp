/*
 * Builds a fixed-size notice window, fills it for one frontend and places it on the screen. The
 * constructor makes the controls once; ShowDialog sets the texts, derives the layout from the
 * wrapped height of the message and shows the window. IsOpen searches the application's top-level
 * widgets, so no separate list of notices has to be kept in step.
 */
#include "frmClientNewVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "GlobalsErrors.h"
#include "Icon.h"
#include "Win32Display.h"
#include "Win32Windows.h"

frmClientNewVersion::frmClientNewVersion(QWidget* parent)
    : QWidget(parent, Win32::NoticeWindowFlags(true))
{
    Win32::MakeNotice(this, "frmClientNewVersion");
    Icon1 = new Icon(this, Icon::kWarning);
    Icon1->setObjectName("Icon1");
    Icon1->move(8, 8);

    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setWordWrap(true);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->move(kLabelLeft, kLabelTop);

    cmdClose = new QPushButton("OK", this);
    cmdClose->setObjectName("cmdClose");
    cmdClose->resize(kButtonWidth, kButtonHeight);
    connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });
}

std::string frmClientNewVersion::MessageText(const std::string& name)
{
    return "A new version of " + name + " has just been released.\r\n\r\nIt is recommend that you close and re-open " +
           name + " to begin using the new version of " + name + ".";
}

void frmClientNewVersion::ShowDialog(int32_t frontendID, const std::string& frontendName)
{
    try {
        m_frontendID = frontendID;
        m_frontendName = frontendName;
        setWindowTitle(QString::fromStdString("New version of " + frontendName));
        lblMessage->setText(QString::fromStdString(MessageText(frontendName)));
        // The height depends on the wrapped text, so this comes after setText, and the button and
        // window sizes below build on it.
        lblMessage->resize(kLabelWidth, lblMessage->heightForWidth(kLabelWidth));

        const int labelBottom = kLabelTop + lblMessage->height();
        // With a text 40 high the label ends at 56, the button sits at 72 and the window is 105
        // high. The lower limit of 48 decides only for texts under 16 high.
        const int buttonTop = std::max(kLowestButtonTop, labelBottom + kButtonBelowText);
        cmdClose->move((kInsideWidth - kButtonWidth) / 2, buttonTop);
        setFixedSize(kInsideWidth, buttonTop + kButtonHeight + kBottomMargin);
        PositionOnScreen();
        Win32::ShowOnTopWithoutFocus(this);
        PositionOnScreen();  // with the frame the window has now
    } catch (...) {
        Globals::HandleError("frmClientNewVersion.ShowDialog");
    }
}

bool frmClientNewVersion::IsOpen(int32_t frontendID)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() != "frmClientNewVersion") continue;
        auto* notice = qobject_cast<frmClientNewVersion*>(top);
        // A closed notice can still be among the top-level widgets until it is deleted, so the
        // flag set in closeEvent rules it out.
        if (notice && !notice->m_unloaded && notice->m_frontendID == frontendID) return true;
    }
    return false;
}

void frmClientNewVersion::PositionOnScreen()
{
    setWindowState(Qt::WindowNoState);
    const QSize outer = frameGeometry().size();
    // A third of the free height goes above the window: 1080 less 180 leaves 900, so the top is at
    // 300.
    move((Win32::DisplayWidth() - outer.width()) / 2, (Win32::DisplayHeight() - outer.height()) / 3);
}

void frmClientNewVersion::closeEvent(QCloseEvent* event)
{
    m_unloaded = true;
    event->accept();
}
