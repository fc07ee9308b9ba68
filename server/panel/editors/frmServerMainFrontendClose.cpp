/*
 * Turns a typed warning time, a cancel option and an HTML message into one close request per
 * selected frontend instance. The constructor builds the controls before it loads the stored
 * message into them. OK runs in a fixed order: read the duration, check the input, send the
 * requests, store the message, report the count and close. The text in the duration box is the one
 * source for the check, the requests, the report and the enabled state of the cancel box.
 */
#include "frmServerMainFrontendClose.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "HTMLEdit.h"
#include "HTMLEditToolbar.h"
#include "HTMLHelpModule.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilMessage.h"
#include "UtilText.h"

namespace {
// DurationAsSeconds compares the lower-case form of this text, so a change here has to be made
// there too; otherwise the entry would no longer give 0.
constexpr const char* ImmediateClose = "None (Immediate Close)";

// The units a typed duration may end with, longest spelling first where one
// ends another ("second" before "sec").
const std::pair<const char*, int32_t> Units[] = {{"second", 1}, {"sec", 1},   {"minute", 60}, {"min", 60},
                                                 {"hour", 3600}, {"hr", 3600}, {"day", 86400}};

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A point always separates the decimals; where the user's locale writes them
// with a comma, a comma does too. Empty or not a number: -1.
double DurationNumber(const std::string& text) {
    if (text.empty()) return -1;
    bool ok = false;
    double value = QString::fromStdString(text).toDouble(&ok);
    if (!ok && QLocale::system().decimalPoint() == QStringLiteral(",")) {
        value = QString::fromStdString(text).replace(',', '.').toDouble(&ok);
    }
    return ok ? value : -1;
}
}  // namespace

frmServerMainFrontendClose::frmServerMainFrontendClose(const PanelWindowAccess& window, QWidget* parent)
    : QDialog(parent), m_window(window) {
    setObjectName("frmServerMainFrontendClose");
    setWindowTitle("Disconnect User(s)");
    BuildControls();
    // A failed query is reported and the dialog still opens, with the initial message that
    // LoadMessage sets first.
    try {
        LoadMessage();
    } catch (...) {
        Globals::HandleError("frmServerMainFrontendClose.Form_Load");
    }
}

void frmServerMainFrontendClose::BuildControls() {
    cmbWarningDuration = new QComboBox;
    cmbWarningDuration->setObjectName("cmbWarningDuration");
    cmbWarningDuration->setEditable(true);
    // Enter in the editable box must not add the typed text to the list of durations.
    cmbWarningDuration->setInsertPolicy(QComboBox::NoInsert);
    cmbWarningDuration->addItems({ImmediateClose, "1 Minute", "2 Minutes", "5 Minutes", "10 Minutes", "15 Minutes",
                                  "30 Minutes", "1 Hour", "2 Hours"});
    cmbWarningDuration->setCurrentText("5 Minutes");
    cmbWarningDuration->setToolTip("How long to display the warning message to the user.");
    chkAllowCancel = new QCheckBox("Allow users to cancel disconnection");
    chkAllowCancel->setObjectName("chkAllowCancel");
    chkAllowCancel->setChecked(true);
    chkAllowCancel->setToolTip("If disabled, users will not be able to cancel the disconnection countdown.");
    txtMessage = new HTMLEdit;
    txtMessage->setObjectName("txtMessage");
    txtMessage->SetTahomaMode(true);
    HTMLEditToolbar1 = new HTMLEditToolbar;
    HTMLEditToolbar1->SetHTMLEditControl(txtMessage);
    cmdHelp = new QToolButton;
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");
    cmdHelp->setToolTip("Show Help");
    cmdOK = new QPushButton("OK");
    cmdOK->setObjectName("cmdOK");
    cmdCancel = new QPushButton("Cancel");
    cmdCancel->setObjectName("cmdCancel");

    auto* durationRow = new QHBoxLayout;
    durationRow->addWidget(new QLabel("Warning duration:"));
    durationRow->addWidget(cmbWarningDuration, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    // The controls made without a parent become children of the dialog through this layout, so
    // they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(durationRow);
    layout->addWidget(chkAllowCancel);
    layout->addWidget(new QLabel("Message for user:"));
    layout->addWidget(HTMLEditToolbar1);
    layout->addWidget(txtMessage, 1);
    layout->addLayout(buttons);
    resize(460, 360);

    // Connected after "5 Minutes" is set, so that first text does not run DurationChanged; the
    // cancel box starts enabled, which fits 300 seconds.
    connect(cmbWarningDuration, &QComboBox::currentTextChanged, this, [this] { DurationChanged(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdHelp, &QToolButton::clicked, this,
            [] { HTMLHelpModule::ShowHelpContents("frontends.html#disconnect_users"); });
}

void frmServerMainFrontendClose::ShowModal(const PanelWindowAccess& window, QWidget* parent) {
    frmServerMainFrontendClose dialog(window, parent);
    dialog.exec();
}

void frmServerMainFrontendClose::LoadMessage() {
    // The id is taken once here, and StoreMessage writes to this same row even if the main
    // window's selection moves on. An unset callback gives 0.
    m_frontendID = m_window.SelectedFrontendID ? m_window.SelectedFrontendID() : 0;
    txtMessage->SetHTMLText(InitialMessage);
    auto stored = Globals::GetSingleValueFromQuery("SELECT CloseMessage FROM Frontends WHERE FrontendID = ?",
                                                   Jet::Null{}, {Jet::Value(int64_t{m_frontendID})});
    const std::string message = Jet::ToText(stored);
    if (!message.empty()) txtMessage->SetHTMLText(message);
}

// Reads a number followed by a unit: "1.5 Hours" becomes "1.5 hour", the unit "hour" is cut off
// and 1.5 * 3600 gives 5400. A number without a unit, such as "5", gives -1.
int32_t frmServerMainFrontendClose::DurationAsSeconds(const std::string& typed) {
    std::string text = QString::fromStdString(Util::Trim(typed)).toLower().toStdString();
    if (text == "none (immediate close)") return 0;
    // Takes off one plural "s", so Units needs only the singular forms. "5s" becomes "5" and
    // matches no unit.
    if (EndsWith(text, "s")) text.pop_back();
    for (const auto& [unit, seconds] : Units) {
        if (!EndsWith(text, unit)) continue;
        const double number = DurationNumber(Util::Trim(text.substr(0, text.size() - std::string(unit).size())));
        // Every factor is positive, so the -1 of an unreadable number stays negative: "minutes"
        // alone gives -60. Rounding takes "0.4 sec" to 0, an immediate close.
        return static_cast<int32_t>(std::nearbyint(number * seconds));
    }
    return -1;
}

int32_t frmServerMainFrontendClose::WarningDurationAsSeconds() const {
    return DurationAsSeconds(cmbWarningDuration->currentText().toStdString());
}

// Cancelling a countdown means something only when there is one.
void frmServerMainFrontendClose::DurationChanged() { chkAllowCancel->setEnabled(WarningDurationAsSeconds() > 0); }

// The cancel box counts here even while it is disabled, since disabling it keeps its check mark.
bool frmServerMainFrontendClose::CheckInput(int32_t seconds, const std::string& message) const {
    if (seconds < 0) {
        Globals::MsgBox("You need to select a warning duration.", Globals::MsgBoxStyle::Critical);
        return false;
    }
    // Without a message the user sees nothing: only an immediate close that
    // cannot be cancelled goes without one.
    if (Util::Trim(message).empty() && !(seconds == 0 && !chkAllowCancel->isChecked())) {
        Globals::MsgBox("You need to specify a message to display to the user.", Globals::MsgBoxStyle::Critical);
        return false;
    }
    return true;
}

// Each row is looked up at the moment of sending, and an instance without a full chain up to its
// workstation is skipped and not counted.
int32_t frmServerMainFrontendClose::SendCloseRequests() {
    int32_t count = 0;
    const std::vector<int32_t> rows = m_window.SelectedInstanceRows ? m_window.SelectedInstanceRows()
                                                                    : std::vector<int32_t>();
    for (int32_t row : rows) {
        auto instance = m_window.SelectedFrontendOpenInstanceByRow(row);
        auto user = instance ? instance->Parent() : nullptr;
        auto workstation = user ? user->Parent() : nullptr;
        if (!workstation) continue;  // ended meanwhile
        // The entries carry no names, only their order, so a new one may not go in between. The
        // one after the seconds is inverted: "0" lets the user cancel, "1" does not.
        const std::vector<std::string> request = {
            std::to_string(workstation->ClientID),
            "CLOSE_FRONTEND",
            std::to_string(user->ChildID),
            std::to_string(instance->FrontendID),
            std::to_string(instance->hWnd),
            m_window.SelectedFrontendName ? m_window.SelectedFrontendName() : std::string(),
            std::to_string(WarningDurationAsSeconds()),
            chkAllowCancel->isChecked() ? "0" : "1",
            txtMessage->HTMLText()};
        // Only what reached the socket is counted as going to be closed.
        if (m_window.SendData("", "TO_CLIENT", request)) ++count;
    }
    return count;
}

// The column refuses a zero-length text: an empty message is kept as Null.
void frmServerMainFrontendClose::StoreMessage(const std::string& message) const {
    Globals::ExecuteSQL("UPDATE Frontends SET CloseMessage = ? WHERE FrontendID = ?",
                        {Util::NullIfEmpty(message), Jet::Value(int64_t{m_frontendID})});
}

std::string frmServerMainFrontendClose::Summary(int32_t count, int32_t seconds) {
    std::string text = std::to_string(count) + " frontend instance" + (count == 1 ? "" : "s");
    if (seconds > 0) return text + " will be closed in " + Util::SecondsToString(seconds) + ".";
    return text + " will be closed immediately.";
}

void frmServerMainFrontendClose::cmdOK_Click() {
    try {
        const int32_t seconds = WarningDurationAsSeconds();
        const std::string message = txtMessage->HTMLText();
        // A refused input leaves the dialog open with nothing sent or stored.
        if (!CheckInput(seconds, message)) return;
        // Sending comes before storing, so a failing update cannot hold back the requests; the
        // error is then reported and the dialog stays open.
        m_sent = SendCloseRequests();
        StoreMessage(message);
        Globals::MsgBox(Summary(m_sent, seconds), Globals::MsgBoxStyle::Information);
        accept();
    } catch (...) {
        Globals::HandleError("frmServerMainFrontendClose.cmdOK_Click");
    }
}
