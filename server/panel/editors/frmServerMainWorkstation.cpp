/*
 * Shows one workstation's stored details in read-only boxes, together with how it is connected at
 * the moment. ShowModal builds a dialog for a single showing, Fill loads it, and the dialog runs
 * only when Fill found the row. Stored values come from the database as text, some of them passed
 * through a formatting helper first, while the connection method comes from the panel window's
 * lookup of connected workstations. Errors raised on the way end in ShowModal's handler.
 */
#include "frmServerMainWorkstation.h"

#include <QDateTime>
#include <algorithm>
#include <QFormLayout>
#include <QLocale>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "HTMLHelpModule.h"
#include "MDBTools.h"
#include "ServerMain_ConnWorkstation.h"
#include "platform/jet/Recordset.h"
#include "StringVector.h"
#include "UtilText.h"

namespace {
// Shown both when no user ID is stored and when the stored ID has no row in Users.
constexpr const char* NoUser = "N/A (No Users Have Connected)";

// The box has no parent yet; it gets one when the finished form is added to the dialog's layout in
// the constructor. Read-only rather than disabled, so the text can still be selected and copied.
QLineEdit* AddBox(QFormLayout& form, const char* label, const char* name) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setReadOnly(true);
    form.addRow(label, box);
    return box;
}

// A value is read from its start: a long one (an install folder) keeps its
// beginning in view, the box grows to show it whole where the screen allows,
// and its tool tip holds all of it.
void ShowValue(QLineEdit* box, const std::string& value) {
    const QString text = QString::fromStdString(value);
    box->setText(text);
    // Must follow setText, which leaves the cursor at the end and would scroll a long value to its
    // tail.
    box->setCursorPosition(0);
    box->setToolTip(text);
    constexpr int WidestBox = 640;
    // Text width plus two average characters and 8 pixels for the frame area. Text of 300 pixels
    // with an average character of 7 asks for 300 + 14 + 8 = 322; text of 900 pixels is held to
    // 640, and the tool tip has the rest.
    const int wanted = box->fontMetrics().horizontalAdvance(text) + 2 * box->fontMetrics().averageCharWidth() + 8;
    box->setMinimumWidth(std::min(wanted, WidestBox));
}

std::string Text(const Jet::Recordset& rs, const char* field) { return Jet::ToText(rs.Field(field)); }

// The stored "yyyy-mm-dd hh:nn:ss" in the user's own date and time form.
std::string GeneralDate(const std::string& stored) {
    const QDateTime when = QDateTime::fromString(QString::fromStdString(stored), "yyyy-MM-dd HH:mm:ss");
    // The whole text must match the pattern. An empty value or a date without a time does not, and
    // is shown as stored.
    if (!when.isValid()) return stored;
    return QLocale::system().toString(when, QLocale::ShortFormat).toStdString();
}
}  // namespace

frmServerMainWorkstation::frmServerMainWorkstation(const PanelWindowAccess& window, QWidget* parent)
    : QDialog(parent), m_window(window) {
    setObjectName("frmServerMainWorkstation");
    setWindowTitle("Workstation Details");
    auto* form = new QFormLayout;
    txtWorkstationName = AddBox(*form, "Workstation Name:", "txtWorkstationName");
    txtDomainName = AddBox(*form, "Domain Name:", "txtDomainName");
    txtInstallLocation = AddBox(*form, "Install Location:", "txtInstallLocation");
    txtLastConnected = AddBox(*form, "Last Connected:", "txtLastConnected");
    txtClientVersion = AddBox(*form, "Client Version:", "txtClientVersion");
    txtClientIP = AddBox(*form, "IP Address:", "txtClientIP");
    txtOSString = AddBox(*form, "Operating System:", "txtOSString");
    txtAccessVersions = AddBox(*form, "Access Version:", "txtAccessVersions");
    txtLastUsername = AddBox(*form, "Last User:", "txtLastUsername");
    txtConnectionMethod = AddBox(*form, "Connection Method:", "txtConnectionMethod");
    cmdHelp = new QToolButton;
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");
    cmdHelp->setToolTip("Show Help");
    cmdClose = new QPushButton("Close");
    cmdClose->setObjectName("cmdClose");
    // Enter closes the dialog through accept.
    cmdClose->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    // Installing this layout on the dialog and adding the form and the button row gives all the
    // widgets created above their parent, and so their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdHelp, &QToolButton::clicked, this, [] { HTMLHelpModule::ShowHelpContents("workstations.html"); });
}

void frmServerMainWorkstation::ShowModal(const PanelWindowAccess& window, int32_t WorkstationID, QWidget* parent) {
    try {
        frmServerMainWorkstation dialog(window, parent);
        // A missing row has already been reported by Fill, so nothing more is shown for it.
        if (dialog.Fill(WorkstationID)) dialog.exec();
    } catch (...) {
        Globals::HandleError("frmServerMainWorkstation.ShowModal");
    }
}

bool frmServerMainWorkstation::Fill(int32_t WorkstationID) {
    auto rs = Globals::OpenRecordset("SELECT * FROM Workstations WHERE WorkstationID = " + std::to_string(WorkstationID));
    // Tested before any field is read, because an empty result has no current row to read from.
    if (rs->IsEOF()) {
        rs->Close();
        Globals::MsgBox("Unable to show workstation details", Globals::MsgBoxStyle::Critical);
        return false;
    }
    ShowValue(txtWorkstationName, Text(*rs, "ComputerName"));
    ShowValue(txtDomainName, Text(*rs, "DomainName"));
    ShowValue(txtInstallLocation, Text(*rs, "InstallLocation"));
    ShowValue(txtLastConnected, GeneralDate(Text(*rs, "LastConnected")));
    ShowValue(txtClientVersion, Text(*rs, "ClientVersion"));
    ShowValue(txtClientIP, Text(*rs, "ClientIP"));
    ShowValue(txtOSString, Text(*rs, "OSString"));
    ShowValue(txtAccessVersions, AccessVersionNames(Text(*rs, "InstalledAccessVersions")));
    ShowValue(txtLastUsername, LastUsername(Text(*rs, "LastUserID")));
    // The lookup may be unset, so it is tested before the call. An unset lookup and a workstation
    // that is not found both give null, shown as not connected.
    auto ws = m_window.GetWorkstationByWorkstationID ? m_window.GetWorkstationByWorkstationID(WorkstationID) : nullptr;
    ShowValue(txtConnectionMethod, ws ? ws->DiscoverMethod : "N/A (Not Connected)");
    rs->Close();
    return true;
}

// Turns a comma-separated list of version numbers into names. For "11, ,x" the blank piece is
// skipped, 11 is named by MDBTools, and x makes std::stoi throw and becomes "Unknown (x)".
std::string frmServerMainWorkstation::AccessVersionNames(const std::string& InstalledAccessVersions) {
    std::string names;
    StringVector pieces;
    pieces.FromString(InstalledAccessVersions, ",");
    for (int32_t i = 0; i < pieces.Count(); ++i) {
        const std::string piece = Util::Trim(pieces.Item(i));
        if (piece.empty()) continue;
        std::string name;
        try {
            name = MDBTools::AccessVersionString(std::stoi(piece));
        } catch (...) {
            // A foreign or damaged row: show what it holds rather than nothing.
            name = "Unknown (" + piece + ")";
        }
        // The separator goes in front of every name but the first, so skipped pieces leave no
        // stray comma.
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

std::string frmServerMainWorkstation::LastUsername(const std::string& lastUserID) const {
    // Both an empty text and "0" stand for no user, which saves the query.
    if (lastUserID.empty() || lastUserID == "0") return NoUser;
    // Expects a decimal number; std::stoll throws on other text, and the exception passes through
    // Fill to ShowModal.
    auto rs = Globals::OpenRecordset("SELECT * FROM Users WHERE UserID = ?", {Jet::Value(int64_t{std::stoll(lastUserID)})});
    const std::string name = rs->IsEOF() ? std::string(NoUser) : Text(*rs, "WindowsUsername");
    rs->Close();
    return name;
}

void frmServerMainWorkstation::keyPressEvent(QKeyEvent* event) {
    // Only Shift, Ctrl and Alt are masked in, so other modifier flags, such as the keypad one, do
    // not stop F1. The click then takes the same route as the mouse.
    if (event->key() == Qt::Key_F1 && (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
        cmdHelp->setFocus();
        cmdHelp->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
