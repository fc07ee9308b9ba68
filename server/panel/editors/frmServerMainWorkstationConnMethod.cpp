/*
 * Lets the operator switch a connected workstation between finding its server by itself and using
 * a named one. Prepare turns the current method string into a radio choice and must run before the
 * dialog is used, since it stores the id, name and method that cmdOK_Click reads. OK compares the
 * new choice with the stored method, asks before fixing a server, looks the workstation up afresh
 * and sends the requests through the window. ShowModal wraps these steps and returns m_Result,
 * which turns true only after both sends.
 */
#include "frmServerMainWorkstationConnMethod.h"

#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "HTMLHelpModule.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilText.h"

namespace {
// Its length, 6, is also written as the offset in the substr(6) calls below, so "fixed:SRV1"
// yields "SRV1". A different prefix needs a different offset in both places.
constexpr const char* FixedPrefix = "fixed:";

// The label and box are made without a parent. They pass to the dialog, which then owns them, when
// the constructor adds the grid to the dialog's own layout.
QLineEdit* AddBox(QGridLayout& grid, int row, const char* label, const char* name) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setReadOnly(true);
    grid.addWidget(new QLabel(label), row, 0);
    grid.addWidget(box, row, 1);
    return box;
}

// The indent equals the spacing of 20 put before the server box, so the explanations and the box
// line up below their options.
QLabel* DescriptionLabel(const char* text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setIndent(20);
    return label;
}

// Goes through QString so that letters outside ASCII are folded too; the text is taken as UTF-8.
std::string Lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }
}  // namespace

// Only builds the controls. Neither option is checked yet, and the two exclude each other because
// they end up with the same parent.
frmServerMainWorkstationConnMethod::frmServerMainWorkstationConnMethod(const PanelWindowAccess& window,
                                                                       QWidget* parent)
    : QDialog(parent), m_window(window) {
    setObjectName("frmServerMainWorkstationConnMethod");
    setWindowTitle("Change Connection Method");
    auto* grid = new QGridLayout;
    txtWorkstationName = AddBox(*grid, 0, "Workstation Name:", "txtWorkstationName");
    txtCurrent = AddBox(*grid, 1, "Current Connection Method:", "txtCurrent");
    optAutomatic = new QRadioButton("Automatic Discovery");
    optAutomatic->setObjectName("optAutomatic");
    Label3 = DescriptionLabel(
        "Connect to the primary domain controller if it is running Access Tessaly otherwise the first computer "
        "found in the local network running the server software will be used.",
        "Label3");
    optManual = new QRadioButton("Manual Server Selection");
    optManual->setObjectName("optManual");
    Label4 = DescriptionLabel("Always connect to a specific server:", "Label4");
    txtServerName = new QLineEdit;
    txtServerName->setObjectName("txtServerName");
    txtServerName->setMaxLength(255);
    cmdHelp = new QToolButton;
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");
    cmdHelp->setToolTip("Show Help");
    cmdOK = new QPushButton("OK");
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel");
    cmdCancel->setObjectName("cmdCancel");
    auto* serverRow = new QHBoxLayout;
    serverRow->addSpacing(20);
    serverRow->addWidget(txtServerName);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(optAutomatic);
    layout->addWidget(Label3);
    layout->addWidget(optManual);
    layout->addWidget(Label4);
    layout->addLayout(serverRow);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    // A QLabel has no clicked signal, so eventFilter watches both descriptions and lets a click on
    // the text choose the option above it.
    Label3->installEventFilter(this);
    Label4->installEventFilter(this);
    // The clicked signal comes from the user's action and not from setChecked, so code that checks
    // an option itself has to call UpdateEnabled afterwards, as Prepare and eventFilter do.
    connect(optAutomatic, &QRadioButton::clicked, this, [this] { UpdateEnabled(); });
    connect(optManual, &QRadioButton::clicked, this, [this] {
        // Only a click of the mouse moves on to the box; the keyboard leaves the focus on the option.
        if (QWidget::mouseGrabber() == optManual || optManual->underMouse()) txtServerName->setFocus();
        UpdateEnabled();
    });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdHelp, &QToolButton::clicked, this,
            [] { HTMLHelpModule::ShowHelpContents("workstations.html#connection_method"); });
}

// The dialog lives on the stack for the length of exec. Cancel, a declined confirmation and an
// exception caught here all give false.
bool frmServerMainWorkstationConnMethod::ShowModal(const PanelWindowAccess& window, int32_t WorkstationID,
                                                   const std::string& ComputerName, const std::string& CurrentMethod,
                                                   QWidget* parent) {
    try {
        frmServerMainWorkstationConnMethod dialog(window, parent);
        dialog.Prepare(WorkstationID, ComputerName, CurrentMethod);
        dialog.exec();
        return dialog.Result();
    } catch (...) {
        Globals::HandleError("frmServerMainWorkstationConnMethod.ShowModal");
    }
    return false;
}

void frmServerMainWorkstationConnMethod::Prepare(int32_t WorkstationID, const std::string& ComputerName,
                                                 const std::string& CurrentMethod) {
    m_Result = false;
    m_WorkstationID = WorkstationID;
    m_ComputerName = ComputerName;
    m_CurrentMethod = CurrentMethod;
    txtWorkstationName->setText(QString::fromStdString(ComputerName));
    txtCurrent->setText(QString::fromStdString(CurrentMethod));
    // Both kinds of discovery count as automatic; which of the two found the server is visible
    // only in the txtCurrent text.
    if (Util::StartsWith(CurrentMethod, "broadcast:") || Util::StartsWith(CurrentMethod, "domain:")) {
        optAutomatic->setChecked(true);
    } else if (Util::StartsWith(CurrentMethod, FixedPrefix)) {
        optManual->setChecked(true);
        txtServerName->setText(QString::fromStdString(CurrentMethod.substr(6)));
    } else {
        // Not connected (or an unknown method): there is nobody to tell.
        optAutomatic->setEnabled(false);
        optManual->setEnabled(false);
    }
    // Needed because setChecked above does not fire the clicked handlers that normally set the
    // state of the server box.
    UpdateEnabled();
}

void frmServerMainWorkstationConnMethod::UpdateEnabled() {
    try {
        const bool manual = optManual->isChecked();
        txtServerName->setEnabled(manual);
        QPalette colours = txtServerName->palette();
        // The colour comes from the dialog's palette, not from the box's own, which earlier calls
        // have already altered. The box looks like an input field for manual selection and like
        // the button face otherwise.
        colours.setColor(QPalette::Base, palette().color(manual ? QPalette::Base : QPalette::Button));
        txtServerName->setPalette(colours);
    } catch (...) {
        Globals::HandleError("frmServerMainWorkstationConnMethod.UpdateEnabled");
    }
}

// The second button, Cancel, is the default, so pressing Enter without reading does not point the
// client at a server it may not reach.
bool frmServerMainWorkstationConnMethod::ConfirmManualServer(const std::string& server) const {
    const std::string question = "Are you sure you want to set the server for \"" + m_ComputerName + "\" to \"" +
                                 server + "\"?\r\n\r\nIf the new server is not reachable by the client you cannot "
                                 "remotely change it back.";
    using namespace Globals::MsgBoxStyle;
    return Globals::MsgBox(question, OKCancel | Question | DefaultButton2) == Globals::MsgBoxAnswer::OK;
}

void frmServerMainWorkstationConnMethod::cmdOK_Click() {
    try {
        // Neither option: the workstation is not connected; there is nothing to change.
        if (!optAutomatic->isChecked() && !optManual->isChecked()) return;
        // An empty name stands for automatic in both strings. With "fixed:SRV1" stored and
        // Automatic chosen, old is "SRV1" and wanted is "", so a change is sent.
        const std::string wanted = optManual->isChecked() ? txtServerName->text().toStdString() : std::string();
        const std::string old =
            Util::StartsWith(m_CurrentMethod, FixedPrefix) ? m_CurrentMethod.substr(6) : std::string();
        // Server names are compared without regard to case: "SRV1" against "srv1" is no change,
        // and no request goes out.
        if (Lower(old) == Lower(wanted)) return;
        if (optManual->isChecked()) {
            if (wanted.empty()) {
                Globals::MsgBox("You need to specify the server to connect to.", Globals::MsgBoxStyle::Critical);
                return;
            }
            if (!ConfirmManualServer(wanted)) {
                // Declining the question closes the whole dialog as a cancel, with m_Result still
                // false.
                reject();
                return;
            }
        }
        // Looked up only now, because the workstation may have disconnected while the dialog or
        // the question was open. An unset lookup function is treated like a workstation that was
        // not found.
        auto ws = m_window.GetWorkstationByWorkstationID ? m_window.GetWorkstationByWorkstationID(m_WorkstationID)
                                                        : nullptr;
        if (!ws) {
            Globals::MsgBox("Workstation is no longer connected.", Globals::MsgBoxStyle::Critical);
            return;
        }
        GlobalsServer::AddLogEntry(
            "Changing connection method for workstation to " + (wanted.empty() ? std::string("(Automatic)") : wanted),
            GlobalsServer::LogEntryType::None, 0, ws->WorkstationID, 0);
        // The relay addresses the connection by its ClientID, which is taken from the fresh lookup
        // and is not the same field as WorkstationID.
        const std::string client = std::to_string(ws->ClientID);
        // The name has to go out before the request to search again; swapped, the search would be
        // requested before the new setting was sent.
        m_window.SendData("", "TO_CLIENT", {client, "SET_SERVER", wanted});
        m_window.SendData("", "TO_CLIENT", {client, "FIND_SERVER_AGAIN"});
        // Set after both sends, so an exception in either leaves the result false and the dialog
        // open.
        m_Result = true;
        accept();
    } catch (...) {
        Globals::HandleError("frmServerMainWorkstationConnMethod.cmdOK_Click");
    }
}

bool frmServerMainWorkstationConnMethod::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        // Prepare disables the options but not their labels, so the option's own state decides
        // whether a click on the text counts.
        if (watched == Label3 && optAutomatic->isEnabled()) {
            optAutomatic->setChecked(true);
            optAutomatic->setFocus();
            UpdateEnabled();
        } else if (watched == Label4 && optManual->isEnabled()) {
            optManual->setChecked(true);
            // The box must be enabled before it is given the focus, since a disabled widget does
            // not accept it.
            UpdateEnabled();
            txtServerName->setFocus();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmServerMainWorkstationConnMethod::keyPressEvent(QKeyEvent* event) {
    // Only plain F1 opens help. Other keys go on to QDialog, which handles Enter and Escape.
    if (event->key() == Qt::Key_F1 &&
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
        cmdHelp->setFocus();
        cmdHelp->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
