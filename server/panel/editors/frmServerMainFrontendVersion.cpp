/*
 * Edits one release of a frontend, or publishes a new one, and hands the result back as a value,
 * or nothing when the dialog is cancelled. ShowModal leads: Prepare fills the controls, exec runs
 * the dialog, and an OK that passes the checks sets m_OK, which lets ShowModal read the controls
 * with Data. m_GivenVersion keeps the state before editing, so OK can tell a first release from a
 * later edit. Nothing is written to a database here; the frontend passed in receives the chosen
 * file list.
 */
#include "frmServerMainFrontendVersion.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "HTMLEdit.h"
#include "HTMLEditToolbar.h"
#include "HTMLHelpModule.h"
#include "HourglassCursor.h"
#include "ServerMainFrontendFiles.h"
#include "UtilForms.h"

namespace {
constexpr int kMaxTextLength = 255;
constexpr int kWindowsEscape = 27;
constexpr const char* kReleasedField = "Released";
// Multi-line tool tips: "|" breaks the line.
constexpr const char* kVersionTip =
    "The version number of this release.|This is automatically incremented as you release new versions.";
constexpr const char* kRequiredTip =
    "If checked, this (or a later) release must be installed by users|before they can open the frontend.||"
    "Useful if non-backwards compatible changes are being made.";
constexpr const char* kRevokedTip =
    "If checked, this release is no longer allowed to be used.|Any existing copies of this release will be "
    "replaced with another version.||Useful if a significant bug is discovered and you wish to use an earlier "
    "release.";

// The stored form of a date shown in the system's short date and time formats.
QString ShortDateTime(const Jet::Date& date) {
    const QDateTime when = QDateTime::fromString(QString::fromUtf8(date.Text().data(), static_cast<qsizetype>(date.Text().size())), "yyyy-MM-dd HH:mm:ss");
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + " " + locale.toString(when.time(), QLocale::ShortFormat);
}
}  // namespace

frmServerMainFrontendVersion::frmServerMainFrontendVersion(QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerMainFrontendVersion");
    setWindowTitle("Frontend Version");
    QFont tahoma("Tahoma");
    tahoma.setPointSize(8);
    setFont(tahoma);
    BuildControls();
    m_FocusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

// Ended here because Qt would drop the connection by itself only in the QObject destructor, after
// this class's members are gone; a focus change while the child widgets are destroyed could
// otherwise still run FocusChanged.
frmServerMainFrontendVersion::~frmServerMainFrontendVersion() { disconnect(m_FocusWatch); }

void frmServerMainFrontendVersion::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    tabMain = new QTabWidget(this);
    tabMain->setObjectName("tabMain");
    tabMain->addTab(BuildGeneralPage(), "General");
    lstFiles = new ServerMainFrontendFiles;
    lstFiles->setObjectName("lstFiles");
    auto* filesPage = new QWidget;
    auto* filesLayout = new QVBoxLayout(filesPage);
    filesLayout->addWidget(lstFiles);
    tabMain->addTab(filesPage, "Extra Files");
    layout->addWidget(tabMain);

    auto* buttons = new QHBoxLayout;
    cmdHelp = new QToolButton(this);
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");
    cmdHelp->setToolTip("Show Help");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);
    resize(480, 420);

    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(cmdHelp, &QToolButton::clicked, this, [this] { cmdHelp_Click(); });
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { tabMain_Click(); });
    connect(lstFiles, &ServerMainFrontendFiles::KeyDown, this,
            [this](int KeyCode, int Shift) { lstFiles_KeyDown(KeyCode, Shift); });
    connect(lstFiles, &ServerMainFrontendFiles::MoveFocus, this,
            [this](bool Backwards) { lstFiles_MoveFocus(Backwards); });
}

QWidget* frmServerMainFrontendVersion::BuildGeneralPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    lblFriendlyVersion = new QLabel("Version Number:");
    txtFriendlyVersion = new QLineEdit;
    txtFriendlyVersion->setObjectName("txtFriendlyVersion");
    txtFriendlyVersion->setMaxLength(kMaxTextLength);
    lblFriendlyVersionExample = new QLabel("(e.g. 1.12.4)");
    lblReleaseDate = new QLabel("Release Date:");
    txtReleaseDate = new QLineEdit;
    txtReleaseDate->setObjectName("txtReleaseDate");
    txtReleaseDate->setReadOnly(true);
    lblDescription = new QLabel("Release Notes:");
    tbrDescription = new HTMLEditToolbar;
    txtDescription = new HTMLEdit;
    txtDescription->setObjectName("txtDescription");
    chkRequired = new QCheckBox("Forced Update");
    chkRequired->setObjectName("chkRequired");
    chkRevoked = new QCheckBox("Revoked Update");
    chkRevoked->setObjectName("chkRevoked");
    grid->addWidget(lblFriendlyVersion, 0, 0);
    grid->addWidget(txtFriendlyVersion, 0, 1);
    grid->addWidget(lblFriendlyVersionExample, 0, 2);
    grid->addWidget(lblReleaseDate, 1, 0);
    grid->addWidget(txtReleaseDate, 1, 1);
    grid->addWidget(lblDescription, 2, 0, 1, 3);
    grid->addWidget(tbrDescription, 3, 0, 1, 3);
    grid->addWidget(txtDescription, 4, 0, 1, 3);
    grid->addWidget(chkRequired, 5, 0, 1, 3);
    grid->addWidget(chkRevoked, 6, 0, 1, 3);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

// objFrontend must outlive the call: m_Frontend points to it while the dialog runs and is cleared
// at the end. Its SourceFiles changes only on OK.
std::optional<clsServerMainFrontendVersion> frmServerMainFrontendVersion::ShowModal(
    clsServerMainFrontend& objFrontend, const clsServerMainFrontendVersion& objVersion, bool MakeReleased) {
    std::optional<clsServerMainFrontendVersion> result;
    try {
        Prepare(objFrontend, objVersion, MakeReleased);
        if (parentWidget()) Util::CenterFormOnParent(this, parentWidget());
        // The form sees every key before its controls (F1, Ctrl+Enter, Ctrl+Tab).
        qApp->installEventFilter(this);
        exec();
        // The filter sits on the application, so it has to come off here and in the catch as well;
        // removing one that was never installed does nothing.
        qApp->removeEventFilter(this);
        if (m_OK) {
            StringVector files = lstFiles->SelectedFiles();
            // Prepare gives the main source file to the list as a required entry; it is taken out
            // so that SourceFiles holds only the extra ones.
            files.RemoveString(objFrontend.SourceFilenameRelative());
            objFrontend.SourceFiles = files;
            result = Data();
        }
    } catch (...) {
        qApp->removeEventFilter(this);
        Globals::HandleError("frmServerMainFrontendVersion.ShowModal");
    }
    m_Frontend = nullptr;
    return result;
}

// The order matters: Data loads m_Released from the given version, the file list is chosen by that
// flag, and only then may MakeReleased raise it. Raised earlier, publishing would show the
// read-only list.
void frmServerMainFrontendVersion::Prepare(clsServerMainFrontend& objFrontend,
                                           const clsServerMainFrontendVersion& objVersion, bool MakeReleased) {
    Form_Load();
    m_Frontend = &objFrontend;
    m_GivenVersion = objVersion.Clone();
    Data(objVersion.Clone());
    StringVector required;
    required.Add(objFrontend.SourceFilenameRelative());
    // The flag of the version as given: a publish of a version not yet
    // released offers the editable list.
    if (m_Released) {
        lstFiles->InitReadOnly(objVersion.SelectedFilenames, required);
    } else {
        HourglassCursor busy;
        lstFiles->InitEdit(objFrontend.SourcePath, objFrontend.SourceFiles, required);
    }
    if (MakeReleased) {
        // Only this flag changes, not m_GivenVersion: false there and true here is what makes
        // cmdOK_Click ask the release question.
        m_Released = true;
        setWindowTitle(QString::fromStdString("Publish New Version of " + objFrontend.Name));
        cmdOK->setText("Publish");
        chkRevoked->setEnabled(false);
    } else {
        setWindowTitle("Modify/Revoke Published Version");
        cmdOK->setText("OK");
        chkRevoked->setEnabled(true);
    }
    // The same dialog object can be shown again, so the last answer must not carry over.
    m_OK = false;
    m_FirstActivate = true;
}

// Each showing starts afresh, as a newly loaded form would.
void frmServerMainFrontendVersion::Form_Load() {
    m_ToolTip = std::make_unique<clsToolTip>();
    m_ToolTip->Create(this);
    m_ToolTip->SetMaxTipWidth(400);
    // The texts are set again at each showing because SetMultilineTooltip empties the Qt tip it
    // reads from.
    txtFriendlyVersion->setToolTip(kVersionTip);
    chkRequired->setToolTip(kRequiredTip);
    chkRevoked->setToolTip(kRevokedTip);
    SetMultilineTooltip(txtFriendlyVersion);
    SetMultilineTooltip(chkRequired);
    SetMultilineTooltip(chkRevoked);
    tabMain->setCurrentIndex(0);
    // setCurrentIndex signals only a real change of tab, so the tab stops are updated directly for
    // a dialog already on the first one.
    tabMain_Click();
    tbrDescription->SetHTMLEditControl(txtDescription);
}

void frmServerMainFrontendVersion::SetMultilineTooltip(QWidget* control) {
    const std::string text = control->toolTip().toStdString();
    std::string multiline;
    // "a||b" becomes a, two line breaks and b, which leaves a blank line between them.
    for (char c : text) multiline += c == '|' ? std::string("\r\n") : std::string(1, c);
    m_ToolTip->AddTool(control, multiline);
    // Without this Qt would also show its own tip, with the raw bars in it.
    control->setToolTip({});
}

// VersionNotes has no control, so a member carries it through to Data() unchanged. A field added
// to only one of the two Data methods is lost on OK.
void frmServerMainFrontendVersion::Data(const clsServerMainFrontendVersion& NewValue) {
    m_FrontendID = NewValue.FrontendID;
    m_FrontendVersionID = NewValue.FrontendVersionID;
    txtFriendlyVersion->setText(QString::fromStdString(NewValue.FriendlyVersionNumber));
    txtDescription->SetHTMLText(NewValue.VersionDescription);
    m_VersionNotes = NewValue.VersionNotes;
    // A version without a commit date gets the time at which it is loaded here, not the time of
    // OK.
    m_CommitDate = NewValue.HasCommitDate() ? NewValue.CommitDate : Jet::Now();
    txtReleaseDate->setText(ShortDateTime(m_CommitDate));
    m_Released = NewValue.Released;
    chkRequired->setChecked(NewValue.RequiredUpdate);
    chkRevoked->setChecked(NewValue.Revoked);
}

clsServerMainFrontendVersion frmServerMainFrontendVersion::Data() const {
    clsServerMainFrontendVersion version;
    version.FrontendID = m_FrontendID;
    version.FrontendVersionID = m_FrontendVersionID;
    version.FriendlyVersionNumber = txtFriendlyVersion->text().toStdString();
    version.VersionDescription = txtDescription->HTMLText();
    version.VersionNotes = m_VersionNotes;
    // Taken from the member, because the read-only text shows a short format that need not hold
    // the seconds.
    version.CommitDate = m_CommitDate;
    version.Released = m_Released;
    version.RequiredUpdate = chkRequired->checkState() == Qt::Checked;
    version.Revoked = chkRevoked->checkState() == Qt::Checked;
    return version;
}

QWidget* frmServerMainFrontendVersion::ControlByFieldName(const std::string& FieldName) const {
    return FieldName == "FriendlyVersionNumber" ? txtFriendlyVersion : nullptr;
}

// The record's own checks come first; the rule that a released version stays released is tested
// only when they pass.
bool frmServerMainFrontendVersion::CheckInput() {
    const clsServerMainFrontendVersion version = Data();
    std::string message = version.ErrorMessage(false);
    std::string field = version.ErrorField(false);
    if (message.empty() && m_GivenVersion.Released && !version.Released) {
        message = "Cannot revoke released status";
        field = kReleasedField;
    }
    if (message.empty()) return true;
    // The focus moves before the box opens, so the user is back in the field concerned when it
    // closes.
    if (QWidget* control = ControlByFieldName(field)) Util::FocusControl(control);
    Globals::MsgBox(message, Globals::MsgBoxStyle::Critical | Globals::MsgBoxStyle::OKOnly);
    return false;
}

void frmServerMainFrontendVersion::cmdOK_Click() {
    try {
        if (!CheckInput()) return;
        const clsServerMainFrontendVersion version = Data();
        // True only for a first release. Editing an already released version, or one that stays
        // unreleased, goes through without a question.
        if (!m_GivenVersion.Released && version.Released) {
            if (Globals::MsgBox(ReleaseQuestion(version.FriendlyVersionNumber, m_Frontend->Name),
                                Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation,
                                ReleaseQuestionTitle) != Globals::MsgBoxAnswer::Yes)
                return;
        }
        // Set only here, so Cancel, Escape and closing the window all leave it false and ShowModal
        // returns nothing.
        m_OK = true;
        accept();
    } catch (...) {
        Globals::HandleError("frmServerMainFrontendVersion.cmdOK_Click");
    }
}

void frmServerMainFrontendVersion::cmdHelp_Click() {
    HTMLHelpModule::ShowHelpContents(tabMain->currentIndex() == 0 ? GeneralHelpTopic : ExtraFilesHelpTopic);
}

void frmServerMainFrontendVersion::tabMain_Click() { Util::UpdateTabStops(this); }

void frmServerMainFrontendVersion::lstFiles_KeyDown(int KeyCode, int Shift) {
    // The list reports Windows key codes, in which Escape is 27; Qt::Key_Escape has another value
    // and would not match.
    if (KeyCode == kWindowsEscape && Shift == 0) reject();
}

void frmServerMainFrontendVersion::lstFiles_MoveFocus(bool Backwards) {
    if (Backwards)
        tabMain->tabBar()->setFocus(Qt::BacktabFocusReason);
    else
        cmdOK->setFocus(Qt::TabFocusReason);
}

// Enter stays in the release notes while they are edited.
void frmServerMainFrontendVersion::FocusChanged(QWidget* now) {
    if (!cmdOK) return;
    // The focus may sit in a widget inside the editor, so its children count too. now is null when
    // the application loses the focus, and OK is then the default again.
    const bool inNotes = now && (now == txtDescription || txtDescription->isAncestorOf(now));
    cmdOK->setDefault(!inNotes);
    cmdOK->setAutoDefault(!inNotes);
}

void frmServerMainFrontendVersion::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs once per Prepare: a later show event, such as after the window was minimized, leaves
    // the focus where the user put it.
    if (m_FirstActivate) {
        m_FirstActivate = false;
        txtDescription->setFocus(Qt::OtherFocusReason);
    }
}

bool frmServerMainFrontendVersion::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The application filter sees the keys of every window; those of message boxes and other
        // dialogs pass through untouched. A key also reaches the QWindow first, which is no
        // QWidget, and that pass is let through too.
        if (widget && widget->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (Form_KeyDown(key->key(), key->modifiers())) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool frmServerMainFrontendVersion::Form_KeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // This masks out the keypad flag: Enter on the number pad carries it, and the exact comparison
    // with Ctrl below would fail.
    const Qt::KeyboardModifiers held = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key == Qt::Key_F1 && held == Qt::NoModifier) {
        cmdHelp->setFocus(Qt::OtherFocusReason);
        cmdHelp_Click();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && held == Qt::ControlModifier) {
        cmdOK_Click();
        return true;
    }
    int32_t code = key;
    // Shift counts 1 and Ctrl counts 2, so both together give 3; Alt is not passed on.
    const int32_t shift = ((held & Qt::ShiftModifier) ? 1 : 0) | ((held & Qt::ControlModifier) ? 2 : 0);
    SSTabKeyDown(tabMain, code, shift, true);
    // A code of 0 means that SSTabKeyDown used the key; eventFilter then keeps it from the focused
    // control.
    return code == 0;
}
