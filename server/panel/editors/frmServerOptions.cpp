/*
 * Runs the options dialog along two separate paths. The service buttons act at once through
 * RunServiceButton, while a timer keeps their enabled state in step with the service. OK first
 * checks the start type, then has ApplyRepositoryLocation hand the folder to RepositoryRelocation,
 * and writes the start type last. During a move the relocation calls back into this dialog, its
 * host, to release and reopen the database, copy files and ask about the old folder. The controls
 * must be built before Form_Load, which fills them and puts the key filter on each one.
 */
#include "frmServerOptions.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "BrowseForFolder.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerRepository.h"
#include "HTMLHelpModule.h"
#include "RepositoryRelocation.h"
#include "ServiceControl.h"
#include "Twips.h"
#include "UtilForms.h"
#include "frmCopyFiles.h"
#include "frmServerRepositoryChange.h"

namespace {
using Twips::Pixels;
using namespace Globals::MsgBoxStyle;

// The states that UpdateServiceStatus acts on. Any other value, such as 2 or 3, leaves all four
// service buttons disabled until a later reading.
constexpr int StatusNotInstalled = 0, StatusStopped = 1, StatusRunning = 4;
// These follow the start type numbers of the Windows service manager.
constexpr int StartAutomatic = 2, StartOnDemand = 3, StartDisabled = 4;

// Design geometry (twips).
constexpr int32_t FormWidth = 6240, FormHeight = 4800;
// The tab ends at 120 + 6000 = 6120, which leaves a right margin of 120 in the form width of 6240.
// Its bottom, 120 + 3960 = 4080, lies 180 above the button row.
constexpr int32_t TabLeft = 120, TabTop = 120, TabWidth = 6000, TabHeight = 3960;
constexpr int32_t ButtonsTop = 4260;
}  // namespace

// The dialog passes itself to the relocation as its host. That base is private, so the conversion
// is possible only inside the class.
frmServerOptions::frmServerOptions(QWidget* parent) : QDialog(parent), m_relocation(std::make_unique<RepositoryRelocation>(static_cast<RepositoryRelocationHost&>(*this))) {
    setWindowTitle("Options");
    setObjectName("frmServerOptions");
    // The default choice dialog; a caller can replace the function after construction.
    // ApplyRepositoryLocation reads the returned number as a RepositoryRelocation choice.
    AskRepositoryChoice = [this](const std::string& oldPath, const std::string& newPath) {
        return frmServerRepositoryChange::ShowModal(oldPath, newPath, this);
    };
    BuildControls();
    Form_Load();
}

// Defined here because the header only forward-declares RepositoryRelocation, and the unique_ptr
// needs the complete type to delete it.
frmServerOptions::~frmServerOptions() = default;

void frmServerOptions::BuildControls() {
    setFixedSize(Pixels(FormWidth), Pixels(FormHeight));
    tabMain = new QTabWidget(this);
    tabMain->setObjectName("tabMain");
    tabMain->setGeometry(Pixels(TabLeft), Pixels(TabTop), Pixels(TabWidth), Pixels(TabHeight));
    auto* general = new QWidget;
    auto* service = new QWidget;
    tabMain->addTab(general, "General");
    tabMain->addTab(service, "Windows Service");
    BuildGeneralTab(general);
    BuildServiceTab(service);
    // Connected after both pages are added, because adding the first page changes the current
    // index and would already call the handler.
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { tabMain_Click(); });

    cmdHelp = new QToolButton(this);
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");
    cmdHelp->setToolTip("Show Help");
    cmdHelp->setGeometry(Pixels(TabLeft), Pixels(ButtonsTop), Pixels(Twips::ButtonHeight), Pixels(Twips::ButtonHeight));
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    // OK ends 120 twips before Cancel begins, and Cancel in turn ends 120 before the form's right
    // edge.
    cmdOK->setGeometry(Pixels(FormWidth - 2 * Twips::ButtonWidth - 240), Pixels(ButtonsTop), Pixels(Twips::ButtonWidth),
                       Pixels(Twips::ButtonHeight));
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setGeometry(Pixels(FormWidth - Twips::ButtonWidth - 120), Pixels(ButtonsTop),
                           Pixels(Twips::ButtonWidth), Pixels(Twips::ButtonHeight));
    connect(cmdHelp, &QToolButton::clicked, this, [this] { cmdHelp_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    // Ticks need a running event loop, so starting the timer here does not let one in before
    // BuildControls has finished.
    tmrNTService = new QTimer(this);
    tmrNTService->setInterval(ServiceTimerIntervalMs);
    connect(tmrNTService, &QTimer::timeout, this, [this] { tmrNTService_Timer(); });
    tmrNTService->start();
}

void frmServerOptions::BuildGeneralTab(QWidget* page) {
    lblRepositoryPath = new QLabel("Repository Location:", page);
    lblRepositoryPath->setObjectName("lblRepositoryPath");
    lblRepositoryPath->setGeometry(Pixels(240), Pixels(240), Pixels(5400), Pixels(255));
    txtRepositoryPath = new BrowseForFolder(page);
    txtRepositoryPath->setObjectName("txtRepositoryPath");
    txtRepositoryPath->setGeometry(Pixels(240), Pixels(540), Pixels(5400), Pixels(345));
    lblRepositoryDescription = new QLabel(page);
    lblRepositoryDescription->setObjectName("lblRepositoryDescription");
    lblRepositoryDescription->setWordWrap(true);
    lblRepositoryDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblRepositoryDescription->setGeometry(Pixels(240), Pixels(1080), Pixels(5400), Pixels(2400));
}

void frmServerOptions::BuildServiceTab(QWidget* page) {
    fraService = new QGroupBox("For System Administrators Only", page);
    fraService->setObjectName("fraService");
    fraService->setGeometry(Pixels(240), Pixels(240), Pixels(5400), Pixels(1800));
    // The buttons are children of the group box, so their positions count from its corner and not
    // from the page's.
    auto button = [this](const char* caption, const char* name, int32_t left, int32_t top) {
        auto* b = new QPushButton(caption, fraService);
        b->setObjectName(name);
        b->setGeometry(Pixels(left), Pixels(top), Pixels(Twips::ButtonWidth), Pixels(Twips::ButtonHeight));
        return b;
    };
    cmdInstall = button("Install", "cmdInstall", 240, 360);
    cmdRemove = button("Remove", "cmdRemove", 1620, 360);
    cmdStart = button("Start", "cmdStart", 240, 840);
    cmdStop = button("Stop", "cmdStop", 1620, 840);
    lblStartupMode = new QLabel("Startup Mode:", fraService);
    lblStartupMode->setObjectName("lblStartupMode");
    lblStartupMode->setGeometry(Pixels(240), Pixels(1380), Pixels(1275), Pixels(255));
    cmbStartupMode = new QComboBox(fraService);
    cmbStartupMode->setObjectName("cmbStartupMode");
    // The order of the entries matters: LoadServiceSettings and cmdOK_Click take index 0 as
    // automatic and index 1 as manual.
    cmbStartupMode->addItem("Automatic");
    cmbStartupMode->addItem("Manual");
    cmbStartupMode->setToolTip("Should The Service Automatically When Windows Starts");
    cmbStartupMode->setGeometry(Pixels(1620), Pixels(1320), Pixels(2000), Pixels(315));
    connect(cmdInstall, &QPushButton::clicked, this, [this] { cmdInstall_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
    connect(cmdStart, &QPushButton::clicked, this, [this] { cmdStart_Click(); });
    connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop_Click(); });
}

std::string frmServerOptions::RepositoryDescription() {
    return std::string("The repository location is a directory on the server where ") +
           "Access Tessaly keeps the configuration database as well as " + "copies of frontend revisions." + "\n\n" +
           "The directory specified here must be on a local file system " +
           "and does not need to be shared to users of the frontends." + "\n\n" +
           "If you wish to move the location of this directory you can do " +
           "so by browsing to an empty directory and selecting the move " + "repository option when prompted.";
}

void frmServerOptions::Form_Load() {
    try {
        tabMain->setCurrentIndex(0);
        Util::UpdateTabStops(this);
        lblRepositoryDescription->setText(QString::fromStdString(RepositoryDescription()));
        txtRepositoryPath->SetPath(GlobalsServer::RepositoryPath());
        LoadServiceSettings();
        UpdateServiceStatus();
        installEventFilter(this);
        // A key press goes to the focused control first, so the filter must sit on each control
        // and not just on the dialog. findChildren searches all levels, but a widget created after
        // this point would not be covered.
        for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    } catch (...) {
        Globals::HandleError("frmServerOptions.Form_Load");
    }
}

// Called on load and after an install, but not by the timer, so a choice the user has made and not
// yet confirmed is not overwritten.
void frmServerOptions::LoadServiceSettings() {
    try {
        const int32_t type = ServiceControl::GetStartupType();
        // The box has two entries, so a disabled service is shown as Manual. Any other type clears
        // the selection, and cmdOK_Click then refuses to go on while the box is enabled.
        if (type == StartAutomatic) cmbStartupMode->setCurrentIndex(0);
        else if (type == StartOnDemand || type == StartDisabled) cmbStartupMode->setCurrentIndex(1);
        else cmbStartupMode->setCurrentIndex(-1);
    } catch (...) {
        Globals::HandleError("frmServerOptions.LoadServiceSettings");
    }
}

void frmServerOptions::UpdateServiceStatus() {
    try {
        const int32_t s = ServiceControl::GetServiceStatus();
        // Each button is open only in the state its operation starts from: a stopped service can
        // be started or removed, a running one only stopped, and an absent one only installed.
        cmdStart->setEnabled(s == StatusStopped);
        cmdStop->setEnabled(s == StatusRunning);
        cmdInstall->setEnabled(s == StatusNotInstalled);
        cmdRemove->setEnabled(s == StatusStopped);
        lblStartupMode->setEnabled(s != StatusNotInstalled);
        cmbStartupMode->setEnabled(s != StatusNotInstalled);
        QPalette palette = cmbStartupMode->palette();
        // A default-constructed palette carries the application's colours, so the background does
        // not depend on what earlier calls set on the box.
        const QPalette system;
        const QColor background = s != StatusNotInstalled ? system.color(QPalette::Active, QPalette::Base)
                                                          : system.color(QPalette::Active, QPalette::Button);
        // All three groups are set because a disabled or inactive box draws from its own group.
        // Base and Button both get the colour, since a style may paint a combo box with either.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, background);
            palette.setColor(group, QPalette::Button, background);
        }
        cmbStartupMode->setPalette(palette);
    } catch (...) {
        Globals::HandleError("frmServerOptions.UpdateServiceStatus");
    }
}

// Picks up changes made outside this dialog, such as a service stopped from the system's own
// tools, within about a second.
void frmServerOptions::tmrNTService_Timer() { UpdateServiceStatus(); }

// The shared course of the service buttons: log the action, run it, and report a nonzero return as
// a Win32 error code with its text. An exception is reported under the name of the calling
// handler.
void frmServerOptions::RunServiceButton(const char* logLine, const std::function<int32_t()>& operation,
                                        const char* failureText, const char* procName) {
    try {
        Globals::LogGUIEvent(logLine);
        const int32_t code = operation();
        if (code != 0) Globals::MsgBox(failureText + Win32::GetErrorString(code), OKOnly | Critical);
        // Refreshes the buttons at once, after success and failure alike, instead of waiting for
        // the next tick.
        UpdateServiceStatus();
    } catch (...) {
        Globals::HandleError(procName);
    }
}

void frmServerOptions::cmdInstall_Click() {
    RunServiceButton(
        "Options: Install service",
        [this] {
            // The code is kept and returned last, so a failure is shown only after the event
            // source is registered and the start type has been read again.
            const int32_t code = ServiceControl::InstallService("LocalSystem", "", true, "", false);
            ServiceControl::RegisterEventLogSource();
            // The box may have had no selection while there was no service; without a fresh
            // reading, OK would then report an invalid start type once the box is enabled.
            LoadServiceSettings();
            return code;
        },
        "Error installing service: ", "frmServerOptions.cmdInstall_Click");
}

// The button is enabled only while the last reading showed a stopped service, so a running one has
// to be stopped first.
void frmServerOptions::cmdRemove_Click() {
    RunServiceButton("Options: Remove service", [] { return ServiceControl::UninstallService(); },
                     "Error removing service: ", "frmServerOptions.cmdRemove_Click");
}

void frmServerOptions::cmdStart_Click() {
    RunServiceButton("Options: Start service", [] { return ServiceControl::StartService(); },
                     "Error starting service: ", "frmServerOptions.cmdStart_Click");
}

void frmServerOptions::cmdStop_Click() {
    RunServiceButton("Options: Stop service", [] { return ServiceControl::StopService(); },
                     "Error stopping service: ", "frmServerOptions.cmdStop_Click");
}

void frmServerOptions::cmdHelp_Click() {
    try {
        // Shows the topic of the visible page: index 0 is General, anything else the service page.
        // F1 comes here too, through Form_KeyDown.
        HTMLHelpModule::ShowHelpContents(tabMain->currentIndex() == 0 ? GeneralHelpTopic : ServiceHelpTopic);
    } catch (...) {
        Globals::HandleError("frmServerOptions.cmdHelp_Click");
    }
}

void frmServerOptions::tabMain_Click() { Util::UpdateTabStops(this); }

// True tells eventFilter to swallow the key; false lets the focused control have it.
bool frmServerOptions::Form_KeyDown(QKeyEvent& event) {
    if (event.key() == Qt::Key_F1 && (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
        cmdHelp->setFocus();
        cmdHelp_Click();
        return true;
    }
    int32_t key = event.key();
    // Packs the modifiers into bits, 1 for Shift and 2 for Ctrl, so Ctrl+Shift gives 3. Alt is not
    // passed on.
    int32_t shift = 0;
    if (event.modifiers() & Qt::ShiftModifier) shift |= 1;
    if (event.modifiers() & Qt::ControlModifier) shift |= 2;
    SSTabKeyDown(tabMain, key, shift, true);
    // A key of 0 after the call means that the tab handling has used it up.
    return key == 0;
}

bool frmServerOptions::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the focused control sees the key, so F1 and the tab keys work wherever the focus
    // is. Only this dialog and the widgets inside it are considered.
    if (event->type() == QEvent::KeyPress && (watched == this || isAncestorOf(qobject_cast<QWidget*>(watched))))
        if (Form_KeyDown(*static_cast<QKeyEvent*>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

// An unselected start type is reported before anything is moved; the
// relocation runs next, and the start type is set only once it is done.
void frmServerOptions::cmdOK_Click() {
    // Without an installed service the box is disabled and the check is skipped, so the folder can
    // still be changed.
    if (cmbStartupMode->isEnabled() && cmbStartupMode->currentIndex() < 0) {
        Globals::MsgBox("Invalid startup type", OKOnly | Critical);
        return;
    }
    if (!ApplyRepositoryLocation()) return;
    try {
        // Asked again because a modal dialog shown during the relocation lets the timer run, and
        // that may have disabled the box in the meantime.
        if (cmbStartupMode->isEnabled()) ServiceControl::SetAutoStart(cmbStartupMode->currentIndex() == 0);
    } catch (...) {
        Globals::HandleError("frmServerOptions.cmdOK_Click");
        // The dialog stays open so that the start type can be tried again; a folder change that is
        // already complete is not undone.
        return;
    }
    accept();
}

void frmServerOptions::cmdCancel_Click() { reject(); }

bool frmServerOptions::ApplyRepositoryLocation() {
    try {
        const std::string oldPath = GlobalsServer::RepositoryPath();
        const std::string newPath = txtRepositoryPath->Path();
        // Runs even when the folder is unchanged. An empty string means no objection; any other
        // text is the reason shown to the user.
        const std::string refusal = m_relocation->Check(oldPath, newPath);
        if (!refusal.empty()) {
            Globals::MsgBox(refusal, OKOnly | Critical);
            return false;
        }
        // An unchanged folder skips the question and the relocation and goes straight to the final
        // store.
        if (!RepositoryRelocation::SameFolder(oldPath, newPath)) {
            const int32_t choice = AskRepositoryChoice(oldPath, newPath);
            // Tested before the log entry and the cast, so a cancelled choice is neither logged
            // nor passed to Apply, and the options dialog stays open.
            if (choice == RepositoryRelocation::Cancelled) return false;
            Globals::LogGUIEvent("Options: Repository location change (" + std::to_string(choice) + ") to " + newPath);
            // Runs the whole change before it returns, calling the host methods at the end of this
            // class as it needs them.
            const RepositoryRelocation::Outcome outcome =
                m_relocation->Apply(oldPath, newPath, static_cast<RepositoryRelocation::Choice>(choice));
            // The message and the closing are independent: an outcome may carry a message and
            // still let the dialog close.
            if (!outcome.Message.empty()) Globals::MsgBox(outcome.Message, OKOnly | Critical);
            // A start that failed at the new place leaves the new folder in
            // force: OK again then finds it unchanged and closes.
            if (!outcome.Closes) return false;
        }
        // Stores the path that is in force after the relocation, read anew, and not the text in
        // the box.
        GlobalsServer::SetRepositoryPath(GlobalsServer::RepositoryPath());
        return true;
    } catch (...) {
        Globals::HandleError("frmServerOptions.ApplyRepositoryLocation");
        return false;
    }
}

// The window's functions are optional. Calling an empty std::function would throw, so with none
// set this step does nothing, and the same holds for ReopenDatabase.
void frmServerOptions::ReleaseDatabase() {
    if (ReleaseWindowDatabase) ReleaseWindowDatabase();
}

void frmServerOptions::ReopenDatabase() {
    if (ReopenWindowDatabase) ReopenWindowDatabase();
}

bool frmServerOptions::CopyRepository(const std::string& from, const std::string& to, std::vector<CopiedFile>& copied,
                                      std::string& error) {
    frmCopyFiles dialog(this);
    // Has to be set before the next call, which does the copying.
    dialog.SetTakeDigests(true);
    const bool done = dialog.ShowModal_SingleSourceSingleDest(from, to, true, false);
    // Taken before the result is examined, so the caller also gets the list of copied files when
    // the copy fails.
    copied = dialog.CopiedFiles();
    if (!done) {
        const CopyFailure& failure = dialog.Failure();
        error = failure.Error.Description;
        // The path is added only when the failure names one, giving the description, a blank line
        // and then the file. On success the error text is left as it was.
        if (!failure.SourcePath.empty()) error += "\n\n" + failure.SourcePath;
    }
    return done;
}

// Cancel is the default button and any answer but OK counts as no, so the old folder is kept
// unless the user clearly agrees.
bool frmServerOptions::ConfirmDeleteOldRepository(const std::string& oldPath) {
    return Globals::MsgBox("Would you like to delete the old repository located in \"" + oldPath + "\"?",
                           OKCancel | Question | DefaultButton2) == Globals::MsgBoxAnswer::OK;
}

// Passes the name of the step to the observer, if one is set, and otherwise does nothing.
void frmServerOptions::BeforeStep(const std::string& step) {
    if (BeforeRelocationStep) BeforeRelocationStep(step);
}
