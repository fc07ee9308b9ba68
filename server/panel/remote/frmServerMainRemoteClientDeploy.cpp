/*
 * Lets the user choose workstations and a login, then hands both to the progress dialog with the
 * client files found on this machine. ShowModal sets the order: the files are searched first, then
 * Form_Load fills the computer list, and only then does the dialog open. The list holds no names
 * itself but asks for them through two callbacks that read m_Computers, where a computer's index
 * is its id. Changes in the list and in the two text boxes lead to UpdateEnabled, which decides
 * whether Deploy can be pressed.
 */
#include "frmServerMainRemoteClientDeploy.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "AddRemoveList.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "HTMLHelpModule.h"
#include "LongVector.h"
#include "NTSecurityModule.h"
#include "RemoteServiceModule.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "Win32System.h"
#include "frmServerMainRemoteClientDeployProgess.h"

namespace {
constexpr const char* HelpTopic = "installation_and_setup.html#remote_deployment";
constexpr int32_t WorkstationIcons = 2;

// Spaces alone count as blank. Only this test trims; the text itself is handed on as typed.
bool Blank(const QString& text) { return text.trimmed().isEmpty(); }
}  // namespace

frmServerMainRemoteClientDeploy::frmServerMainRemoteClientDeploy(QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerMainRemoteClientDeploy");
    setWindowTitle("Deploy Client to Remote Computer");
    BuildControls();
}

frmServerMainRemoteClientDeploy::~frmServerMainRemoteClientDeploy() = default;

// Builds the controls from top to bottom and connects them. The event filter is installed at the
// end because findChildren sees only the controls that exist by then; a control added after that
// loop would not pass its keys through eventFilter.
void frmServerMainRemoteClientDeploy::BuildControls() {
    auto* layout = new QVBoxLayout(this);

    fraComputers = new QGroupBox("Workstations To Deploy To", this);
    fraComputers->setObjectName("fraComputers");
    auto* computers = new QVBoxLayout(fraComputers);
    arlComputers = new AddRemoveList(fraComputers);
    arlComputers->setObjectName("arlComputers");
    arlComputers->IconType(WorkstationIcons);
    // The list calls these two whenever it needs ids or names, so they must be set before
    // Form_Load refreshes it. They capture this, which is sound because the list is a child of the
    // dialog and goes with it.
    arlComputers->LookupIDs = [this](LongVector& selected, LongVector& all) { arlComputers_LookupIDs(selected, all); };
    arlComputers->LookupName = [this](int32_t id, std::string& name) { arlComputers_LookupName(id, name); };
    connect(arlComputers, &AddRemoveList::Changed, this, [this] { UpdateEnabled(); });
    connect(arlComputers, &AddRemoveList::FocusPrevious, this, [this] { cmdCancel->setFocus(Qt::BacktabFocusReason); });
    // A key pressed in the list is reported through this signal, and code 27 has the same effect
    // as the Close button.
    connect(arlComputers, &AddRemoveList::KeyDown, this, [this](int keyCode, int) {
        if (keyCode == 27) cmdCancel_Click();
    });
    computers->addWidget(arlComputers);
    layout->addWidget(fraComputers, 1);

    fraAuthentication = new QGroupBox("Workstation Authentication", this);
    fraAuthentication->setObjectName("fraAuthentication");
    auto* authentication = new QGridLayout(fraAuthentication);
    lblAuthentication = new QLabel(
        "An account with administrator privileges on all workstations is required for remote deployment of the "
        "Access Tessaly client software. Please specify the username and password of the administrator account "
        "below:",
        fraAuthentication);
    lblAuthentication->setObjectName("lblAuthentication");
    lblAuthentication->setWordWrap(true);
    authentication->addWidget(lblAuthentication, 0, 0, 1, 2);
    lblUsername = new QLabel("Username:", fraAuthentication);
    txtUsername = new QLineEdit(fraAuthentication);
    txtUsername->setObjectName("txtUsername");
    txtUsername->setMaxLength(255);
    lblUsername->setBuddy(txtUsername);
    authentication->addWidget(lblUsername, 1, 0);
    authentication->addWidget(txtUsername, 1, 1);
    lblPassword = new QLabel("Password:", fraAuthentication);
    txtPassword = new QLineEdit(fraAuthentication);
    txtPassword->setObjectName("txtPassword");
    txtPassword->setMaxLength(255);
    txtPassword->setEchoMode(QLineEdit::Password);
    // The number is the character's Unicode value: 42 shows each typed character as "*", whatever
    // the style would use.
    txtPassword->setStyleSheet("lineedit-password-character: 42");
    lblPassword->setBuddy(txtPassword);
    authentication->addWidget(lblPassword, 2, 0);
    authentication->addWidget(txtPassword, 2, 1);
    connect(txtUsername, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
    connect(txtPassword, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
    layout->addWidget(fraAuthentication);

    auto* buttons = new QHBoxLayout;
    cmdHelp = new QToolButton(this);
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");  // as the Options dialog: the style's help icon is missing from most themes
    cmdHelp->setAutoRaise(true);
    cmdHelp->setToolTip("Show Help");
    connect(cmdHelp, &QToolButton::clicked, this, [this] { cmdHelp_Click(); });
    buttons->addWidget(cmdHelp);
    buttons->addStretch(1);
    cmdDeploy = new QPushButton("Deploy", this);
    cmdDeploy->setObjectName("cmdDeploy");
    cmdDeploy->setDefault(true);
    // Nothing is selected or typed yet; UpdateEnabled turns the button on later.
    cmdDeploy->setEnabled(false);
    connect(cmdDeploy, &QPushButton::clicked, this, [this] { cmdDeploy_Click(); });
    buttons->addWidget(cmdDeploy);
    cmdCancel = new QPushButton("Close", this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    // F1 reaches the dialog before the control that has the focus.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    resize(440, 460);
}

// The order matters, as FindSourceFiles takes a file from the first folder that has it. An
// override replaces the three usual folders altogether, even when it is empty, in which case no
// required file can be found.
StringVector frmServerMainRemoteClientDeploy::ValidSourcePaths() const {
    if (m_overridden) return m_sourcePathsOverride.Copy();
    StringVector folders;
    folders.Add(Util::AppPath());
    folders.Add(Util::AppPath() + "Client/");
    folders.Add(Util::AddBackslash(Win32::SystemDirectory()));
    return folders;
}

bool frmServerMainRemoteClientDeploy::FindSourceFiles() {
    // Starts from an empty list, so that a second search does not append to the paths of the
    // first.
    m_SourceFiles = StringVector();
    m_RequiredFiles = RemoteServiceModule::RemoteService_RequiredFiles().Copy();
    m_SourcePaths = ValidSourcePaths();
    for (int32_t i = 0; i < m_RequiredFiles.Count(); ++i) {
        std::string found;
        // The search stops at the first hit: a file present both in the program's folder and in
        // its "Client/" is taken from the program's folder.
        for (int32_t j = 0; j < m_SourcePaths.Count() && found.empty(); ++j) {
            const std::string candidate = Util::AddBackslash(m_SourcePaths[j]) + m_RequiredFiles[i];
            if (Util::FileExists(candidate)) found = candidate;
        }
        if (found.empty()) {
            using namespace Globals::MsgBoxStyle;
            Globals::MsgBox("Unable to locate \"" + m_RequiredFiles[i] +
                                "\" which is a required component of the Access Tessaly Client.\r\n\r\n"
                                "You may need to reinstall Access Tessaly to be able to deploy the client to remote "
                                "computers.",
                            OKOnly | Critical);
            return false;
        }
        // Added in the order of the required names, so after a full search m_SourceFiles[i] is the
        // path of m_RequiredFiles[i]. After a failed one the list holds just the files before the
        // missing one.
        m_SourceFiles.Add(found);
    }
    return true;
}

// Returns without opening the dialog when the system check or the file search fails, each of which
// has shown its own box. An exception from any step is reported here and does not reach the
// caller.
void frmServerMainRemoteClientDeploy::ShowModal() {
    try {
        if (!Win32::IsWinNT()) {
            Globals::MsgBox("This feature is only available on Windows NT 4.0 or later.",
                            Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
            return;
        }
        if (!FindSourceFiles()) return;
        Form_Load();
        exec();
        // exec has returned, so the dialog is closed; the names are dropped and Form_Load asks for
        // them afresh at the next opening.
        m_Computers = StringVector();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeploy.ShowModal");
    }
}

void frmServerMainRemoteClientDeploy::Form_Load() {
    try {
        // The names must be in place before Refresh, because the list's lookups read m_Computers.
        m_Computers = NTSecurityModule::GetNTDomainComputers();
        arlComputers->Refresh();
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeploy.Form_Load");
    }
}

void frmServerMainRemoteClientDeploy::arlComputers_LookupIDs(LongVector&, LongVector& AllIDs) const {
    // The ids are the indexes into m_Computers: three computers give 0, 1 and 2. The list of
    // selected ids is left as it came, so nothing is selected from here.
    for (int32_t i = 0; i < m_Computers.Count(); ++i) AllIDs.Add(i);
}

void frmServerMainRemoteClientDeploy::arlComputers_LookupName(int32_t id, std::string& DisplayName) const {
    // An id outside the list leaves DisplayName unchanged.
    if (id >= 0 && id < m_Computers.Count()) DisplayName = m_Computers[id];
}

// Deploy needs at least one selected workstation and both boxes filled with more than spaces. The
// state is worked out anew from the controls each time, so the order in which they change does not
// matter.
void frmServerMainRemoteClientDeploy::UpdateEnabled() {
    try {
        cmdDeploy->setEnabled(arlComputers->SelectedIDs().Count() > 0 && !Blank(txtUsername->text()) &&
                              !Blank(txtPassword->text()));
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeploy.UpdateEnabled");
    }
}

void frmServerMainRemoteClientDeploy::cmdDeploy_Click() {
    try {
        // This method is public and can be called without the button, so the button's conditions
        // are checked here as well.
        if (!cmdDeploy->isEnabled()) return;
        // Used for the question's wording: 1 gives "1 workstation", 3 gives "3 workstations".
        const int32_t count = arlComputers->SelectedIDs().Count();
        using namespace Globals::MsgBoxStyle;
        const std::string question = "Access Tessaly Client has been selected to be deployed to " +
                                     std::to_string(count) + " workstation" + (count == 1 ? "" : "s") +
                                     ".\r\n\r\nIf any of these workstations already have the client installed, it "
                                     "will be reinstalled.\r\n\r\nProceed with the deployment now?";
        if (Globals::MsgBox(question, OKCancel | Question) != Globals::MsgBoxAnswer::OK) return;
        const StringVector names = arlComputers->SelectedNames();
        // The progress dialog lives only for this call. Its ShowModal blocks until that dialog has
        // closed, so the references to m_SourceFiles and names stay good for the whole run.
        frmServerMainRemoteClientDeployProgess progress(this);
        progress.ShowModal(m_SourceFiles, names, txtUsername->text().toStdString(), txtPassword->text().toStdString());
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeploy.cmdDeploy_Click");
    }
}

void frmServerMainRemoteClientDeploy::cmdCancel_Click() { reject(); }

void frmServerMainRemoteClientDeploy::cmdHelp_Click() { HTMLHelpModule::ShowHelpContents(HelpTopic); }

// Sees the keys of the child controls before they do, so F1 opens the help even while a text box
// has the focus. Returning true ends the event there; otherwise the control would handle the same
// key too. F1 with Shift and all other events go on as usual.
bool frmServerMainRemoteClientDeploy::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && !(key->modifiers() & Qt::ShiftModifier)) {
            cmdHelp->setFocus(Qt::OtherFocusReason);
            cmdHelp_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Covers F1 when the key reaches the dialog itself, since the filter is installed on its children
// only.
void frmServerMainRemoteClientDeploy::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && !(event->modifiers() & Qt::ShiftModifier)) {
        cmdHelp->setFocus(Qt::OtherFocusReason);
        cmdHelp_Click();
        return;
    }
    QDialog::keyPressEvent(event);
}
