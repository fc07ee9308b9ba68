/*
 * Builds the error report dialog and runs it until the user decides. ShowModal is the static way
 * in: it checks whether a dialog may block, then creates the dialog and executes it. The
 * constructor fills the read-only fields and finally fits the description box to its text. Closing
 * the dialog returns to the code that reported the error, while the exit button goes through a
 * confirmation to Globals::Terminate.
 */
#include "frmError.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"


namespace {
// The parent owns the field and deletes it. Read-only text can still be selected and copied into a
// report.
QLineEdit* ReadOnlyField(const char* name, const std::string& text, QWidget* parent) {
    auto* field = new QLineEdit(QString::fromStdString(text), parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

// The cast makes negative codes print as their 32-bit pattern: -1 becomes 0xFFFFFFFF and 5 becomes
// 0x00000005. Ten characters and the terminator fit the buffer.
std::string HexNumber(int32_t number) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(number));
    return text;
}
}  // namespace

// The widgets and layouts end up owned by the dialog through Qt's parent links, so the member
// pointers are not deleted by hand.
frmError::frmError(int32_t errNum, const std::string& errSrc, const std::string& errDesc,
                   const std::string& errFunc, QWidget* parent)
    : QDialog(parent) {
    setObjectName("frmError");
    setWindowTitle("An unexpected error has occured in Access Tessaly");
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("Sorry for the inconvenience, please report below for quick help!", this);
    intro->setObjectName("lblIntro");
    layout->addWidget(intro);

    auto* fields = new QFormLayout();
    m_txtVersion = ReadOnlyField("txtVersion", Util::AppVersion(), this);
    m_txtErrNum = ReadOnlyField("txtErrNum", HexNumber(errNum), this);
    m_txtErrDesc = new QPlainTextEdit(QString::fromStdString(errDesc), this);
    m_txtErrDesc->setObjectName("txtErrDesc");
    m_txtErrDesc->setReadOnly(true);
    m_txtErrSrc = ReadOnlyField("txtErrSrc", errSrc, this);
    m_txtErrFunc = ReadOnlyField("txtErrFunc", errFunc, this);
    // The support page is a local path, needed in two forms: as a file URL for the link and as
    // plain text to read. Both are escaped, since a path with & or < would otherwise be taken as
    // markup by the rich-text label.
    const QString support = QString::fromStdString(Globals::SupportPage());
    const QString supportUrl = QUrl::fromLocalFile(support).toString();
    m_picSupport = new QLabel(QString("<a href=\"%1\">%2</a>").arg(supportUrl.toHtmlEscaped(), support.toHtmlEscaped()),
                              this);
    m_picSupport->setObjectName("picSupport");
    m_picSupport->setTextFormat(Qt::RichText);
    // If the label opened links itself, linkActivated would not be emitted and the handler below
    // would not run. That handler opens the captured path, not the link's URL.
    m_picSupport->setOpenExternalLinks(false);
    connect(m_picSupport, &QLabel::linkActivated, this,
            [support] { Util::ShellOpen(support.toStdString()); });
    fields->addRow("Version:", m_txtVersion);
    fields->addRow("Error code:", m_txtErrNum);
    fields->addRow("Message:", m_txtErrDesc);
    fields->addRow("Source:", m_txtErrSrc);
    fields->addRow("Function:", m_txtErrFunc);
    auto* lblSupport = new QLabel("Support:", this);
    lblSupport->setObjectName("lblSupport");
    fields->addRow(lblSupport, m_picSupport);
    layout->addLayout(fields);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_cmdOK = new QPushButton("Close", this);
    m_cmdOK->setObjectName("cmdOK");
    // Enter therefore closes the report and goes on with the program instead of starting the exit.
    m_cmdOK->setDefault(true);
    m_cmdTerminate = new QPushButton("E&xit", this);
    m_cmdTerminate->setObjectName("cmdTerminate");
    buttons->addWidget(m_cmdOK);
    buttons->addWidget(m_cmdTerminate);
    layout->addLayout(buttons);

    connect(m_cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cmdTerminate, &QPushButton::clicked, this, [this] { cmdTerminate_Click(); });
    GrowToDescription();
}

void frmError::GrowToDescription() {
    // The message box grows with its text, so that a long description is
    // readable without scrolling (the form grows with it through the layout).
    QTextDocument* document = m_txtErrDesc->document();
    document->setTextWidth(m_txtErrDesc->viewport()->width());
    const int lines = document->lineCount();
    const int lineHeight = m_txtErrDesc->fontMetrics().lineSpacing();
    // Text lines plus the document margin and the frame on both sides: 10 lines of 16 pixels,
    // margin 4 and frame 1 give 160 + 8 + 2 = 170.
    const int wanted = lines * lineHeight + 2 * static_cast<int>(document->documentMargin()) +
                       2 * m_txtErrDesc->frameWidth();
    // A minimum, not a fixed height, so the layout may still stretch the box. Short or empty
    // descriptions get room for three lines.
    m_txtErrDesc->setMinimumHeight(std::max(wanted, 3 * lineHeight));
}

bool frmError::event(QEvent* e) {
    // This runs at each activation, so also when the user comes back from another window. It
    // clears the pointer alone; the count behind Util::SetHourglass stays as it was.
    if (e->type() == QEvent::WindowActivate) {
        // A busy pointer left over from the failed operation would hide that
        // the dialog is waiting for the user.
        while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    }
    // The base class must still see the event, as the activation is only observed here, not
    // consumed.
    return QDialog::event(e);
}

void frmError::cmdTerminate_Click() {
    const std::string title = Globals::Hooks().ProgramTitle;
    // DefaultButton2 puts the default on No, so a hasty Enter doesn't lose unsaved data.
    const int32_t answer = Globals::MsgBox(
        "Are you sure you want to exit " + title + "?\r\n\r\nWarning: Any unsaved data will be lost",
        Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Critical | Globals::MsgBoxStyle::DefaultButton2,
        "Exit " + title + " now?");
    // With another answer the method just returns and the error dialog stays open.
    if (answer == Globals::MsgBoxAnswer::Yes) Globals::Terminate(2);
}

void frmError::ShowModal(int32_t errNum, const std::string& errSrc, const std::string& errDesc,
                         const std::string& errFunc) {
    // Unattended or without a GUI the dialog's answer is "Close": the report
    // is in the log already.
    if (!Globals::CanShowDialogs() || Globals::SuppressErrorDialog()) return;
    // The active window becomes the parent, or none when the program has no active window. The
    // result of exec is not needed, because closing by button, Escape or title bar means the same:
    // go on.
    frmError dialog(errNum, errSrc, errDesc, errFunc, QApplication::activeWindow());
    dialog.exec();
}
