/*
 * Lets the user add or edit one frontend record in a modal dialog and writes the result to the
 * database. ShowModal starts it: Form_Load prepares lists and tooltips, Data(record) fills the
 * controls, and on OK the other Data() reads them back for validation before SaveFrontend stores
 * them in a transaction. Values without a control here, such as the releases, travel in members
 * from load to save. Members such as m_LoadedGroups and m_Versions hold the state at opening,
 * against which changes by the user or by another panel are detected.
 */
#include "frmServerMainFrontend.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "AddRemoveList.h"
#include "BrowseForFile.h"
#include "BrowseForFolder.h"
#include "CommonDialogModule.h"
#include "GridControl.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "HTMLEdit.h"
#include "HTMLEditToolbar.h"
#include "HTMLHelpModule.h"
#include "IconFile.h"
#include "LongVectorList.h"
#include "MDBTools.h"
#include "ProgramIcons.h"
#include "UtilForms.h"
#include "UtilPaths.h"
#include "clsDatabaseConnection.h"
#include "clsToolTip.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"
#include "platform/jet/Recordset.h"

namespace {
// Qt applies the limit to text set from code as well as to typed text, so lowering it would
// shorten longer stored values when they are loaded and saved again.
constexpr int MaxLineLength = 255;
constexpr int32_t FrontendChangeEntry = 6;
constexpr int32_t WorkstationIcons = 2, GroupIcons = 3, AccessVersionIcons = 5;
constexpr int IconPreviewPixels = 96;
constexpr const char* StandardIconNote = "Without a custom icon, the shortcuts show this standard icon.";

// A | marks a line break in this text and in OnDemandTip; SetMultilineTooltip replaces it before
// the tip is shown.
constexpr const char* MenuIconTip =
    "The name of the start menu shortcut for this frontend. Leave blank for none.|To place the shortcut into a "
    "subfolder on the start menu, use the \"Folder\\Name\" syntax.";
constexpr const char* SourcePathTip =
    "The directory where new releases are developed.|The source file must be inside this directory.";
constexpr const char* MDWFilter = "Access Workgroup Information Files (*.mdw)|*.mdw";
constexpr const char* MDWTip =
    "If this database has Access security enabled, specify the|local path to the Access Workgroup file (.mdw) "
    "here.|Leave blank if no Access level security is in place.";
// Two | in a row give an empty line between the paragraphs.
constexpr const char* OnDemandTip =
    "If checked, new releases will only be distributed as users re-open|the frontend instead of rolling out "
    "changes to end users|immediately when changes are made.||This option is typically useful for large "
    "installations to prevent excessive|network and server load.";

// The box is made without a parent; the layout it is added to supplies one, and that parent then
// owns it. A null tip leaves the tooltip unset, as for txtMenuIconName, whose text comes later
// from Form_Load.
QLineEdit* LineBox(const char* name, const char* tip) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setMaxLength(MaxLineLength);
    if (tip) box->setToolTip(tip);
    return box;
}

// Both directions go through UTF-8, so accented names survive the trip from record to control and
// back, and comparisons such as the one with m_LastName work on equal bytes.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

LongVector Sorted(LongVector list) {
    list.Sort();
    return list;
}

// Sorting both sides makes the order of picking irrelevant: 3, 1 and 1, 3 both become 1, 3 and
// count as equal. Duplicates are not removed first.
bool SameSet(const LongVector& a, const LongVector& b) { return Sorted(a).Equals(Sorted(b)); }

// What another panel may change about a release while the editor is open.
std::string ReleaseKey(const std::vector<clsServerMainFrontendVersion>& versions) {
    // Each version adds id, number and one letter per flag that is set: version 12 numbered 1.3,
    // released and required but not revoked, gives "12:1.3:rf;". A new, removed or altered release
    // therefore changes the key, and so does a different order. A further property that other
    // panels can change has to be added here to be noticed.
    std::string key;
    for (const auto& v : versions)
        key += std::to_string(v.FrontendVersionID) + ":" + v.FriendlyVersionNumber + ":" + (v.Released ? "r" : "") +
               (v.Revoked ? "x" : "") + (v.RequiredUpdate ? "f" : "") + ";";
    return key;
}

// Joins the names with a line break after each, so that "ab", "c" and "a", "bc" give different
// keys. The order counts, unlike in SameSet.
std::string FilesKey(const StringVector& files) {
    std::string key;
    for (int32_t i = 0; i < files.Count(); ++i) key += files.Item(i) + "\n";
    return key;
}
}  // namespace

// The icon's picture over the whole box; disabled, hatched with the
// button-face colour so that the icon looks greyed out.
class frmServerMainFrontend::IconPreview : public QLabel {
public:
    // Assigning a picture does not repaint the widget; whoever sets it has to see that update()
    // follows, as txtIconFile_Change and UpdateEnabled do.
    QPixmap picture;

protected:
    // Scales the picture to the contents rectangle whatever its own size. A null picture, from an
    // icon that could not be read, paints nothing.
    void paintEvent(QPaintEvent*) override {
        if (picture.isNull()) return;
        QPainter painter(this);
        painter.drawPixmap(contentsRect(), picture);
        if (isEnabled()) return;
        painter.setPen(palette().color(QPalette::Button));
        const int width = contentsRect().width();
        // Each line runs from the left edge to the top edge, joining points whose x and y add up
        // to the same value. The lower right corner of a square box lies at about twice the width,
        // hence the upper limit: for a width of 94 the lines go on to 188. Steps of 2 leave every
        // other diagonal showing the icon.
        for (int y = 0; y <= 2 * width; y += 2) painter.drawLine(0, y, y, 0);
    }
};

// The controls have to exist before ConnectControls, which dereferences them. Their values arrive
// later, through Prepare.
frmServerMainFrontend::frmServerMainFrontend(QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerMainFrontend");
    setWindowTitle("Add/Edit Frontend");
    BuildControls();
    ConnectControls();
}

// Defined here because clsToolTip is a complete type in this file, which the smart pointer
// m_ToolTip needs in order to delete it.
frmServerMainFrontend::~frmServerMainFrontend() = default;

// The order of the tabs is relied on elsewhere: HelpTopic picks its page by tab index, and
// cmdOK_Click goes to index 0 to show the name. Inserting or moving a page means adjusting both.
void frmServerMainFrontend::BuildControls() {
    tabMain = new QTabWidget(this);
    tabMain->setObjectName("tabMain");
    tabMain->addTab(BuildGeneralTab(), "General");
    tabMain->addTab(BuildPathsTab(), "Paths");
    tabMain->addTab(BuildPermissionsTab(), "Permissions");
    tabMain->addTab(BuildNotesTab(), "Notes");
    tabMain->addTab(BuildAdvancedTab(), "Advanced");
    cmdHelp = new QToolButton(this);
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");  // as the Options dialog: the style's help icon is missing from most themes
    cmdHelp->setToolTip("Show Help");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    // Enter presses OK from the other fields; eventFilter suspends this while the lock-out message
    // has the focus.
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabMain);
    layout->addLayout(buttons);
    // Wide enough for each of the three permission lists to show a name such
    // as "CORP\anna (Anna Smith)" or "PC07 (OFFICE, 192.168.1.7)" whole; the
    // height follows the pages at load.
    resize(740, 500);
}

QWidget* frmServerMainFrontend::BuildGeneralTab() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    txtName = LineBox("txtName", nullptr);
    grid->addWidget(new QLabel("Display Name:"), 0, 0);
    grid->addWidget(txtName, 0, 1);
    auto* hint = new QLabel("Enter a name given to the Access Front End application e.g. 'Customers Database'");
    hint->setWordWrap(true);
    grid->addWidget(hint, 1, 1);
    auto* frame = new QGroupBox("Create Shortcuts");
    auto* shortcuts = new QGridLayout(frame);
    chkDesktopIcon = new QCheckBox("Desktop Shortcut:");
    chkDesktopIcon->setObjectName("chkDesktopIcon");
    txtDesktopIconName = LineBox("txtDesktopIconName",
                                 "The name of the desktop shortcut for this frontend. Leave blank for no shortcut.");
    chkMenuIcon = new QCheckBox("Start Menu Shortcut:");
    chkMenuIcon->setObjectName("chkMenuIcon");
    txtMenuIconName = LineBox("txtMenuIconName", nullptr);
    lblIconFile = new QLabel("Custom Shortcut Icon:");
    txtIconFile = new BrowseForFile;
    txtIconFile->setObjectName("txtIconFile");
    // The preview shows the icon at the size of a desktop's large icons, on
    // a row of its own under its file: the page is as tall as the tallest
    // other page, and the frame takes that height instead of leaving the
    // page's lower half empty.
    auto* preview = new IconPreview;
    preview->setObjectName("picIconPreview");
    // Fixed and square: the hatching in IconPreview derives its extent from the width alone and
    // would miss part of a taller box.
    preview->setFixedSize(IconPreviewPixels, IconPreviewPixels);
    preview->setFrameShape(QFrame::StyledPanel);
    // ShowIconPicture casts this member back to IconPreview without a check, so no other kind of
    // widget may be stored in it.
    picIconPreview = preview;
    lblStandardIcon = new QLabel;
    lblStandardIcon->setObjectName("lblStandardIcon");
    lblStandardIcon->setWordWrap(true);
    lblStandardIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(picIconPreview, 0, Qt::AlignTop);
    previewRow->addWidget(lblStandardIcon, 1);
    shortcuts->addWidget(chkDesktopIcon, 0, 0);
    shortcuts->addWidget(txtDesktopIconName, 0, 1);
    shortcuts->addWidget(chkMenuIcon, 1, 0);
    shortcuts->addWidget(txtMenuIconName, 1, 1);
    shortcuts->addWidget(lblIconFile, 2, 0);
    shortcuts->addWidget(txtIconFile, 2, 1);
    shortcuts->addLayout(previewRow, 3, 1);
    shortcuts->setColumnStretch(1, 1);  // the names and the icon's path take the width, not the captions
    // Row 4 holds nothing and takes the spare height, which keeps the rows above it together at
    // the top.
    shortcuts->setRowStretch(4, 1);
    grid->addWidget(frame, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    return page;
}

QWidget* frmServerMainFrontend::BuildPathsTab() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    txtSourcePath = new BrowseForFolder;
    txtSourcePath->setObjectName("txtSourcePath");
    txtSourcePath->SetToolTipText2(SourcePathTip);
    txtSourceFilename = new BrowseForFile;
    txtSourceFilename->setObjectName("txtSourceFilename");
    txtSourceFilename->SetFilter(SourceFilter);
    txtSourceFilename->SetFilterIndex(1);
    txtSourceFilename->SetToolTipText2("The filename of the frontend's development version.");
    txtMDWFile = new BrowseForFile;
    txtMDWFile->setObjectName("txtMDWFile");
    txtMDWFile->SetFilter(MDWFilter);
    txtMDWFile->SetFilterIndex(1);
    txtMDWFile->SetToolTipText2(MDWTip);
    txtAdminUsername = LineBox("txtAdminUsername", "The username for the workgroup file (leave blank if none)");
    txtAdminPassword = LineBox("txtAdminPassword", "The password for the workgroup file (leave blank if none)");
    txtAdminPassword->setEchoMode(QLineEdit::Password);
    // The loop fills rows 0 to 4 and leaves row at 5 for the destination frame; the increment
    // there makes 6 the empty row that stretches. Another entry in the list shifts the rest by
    // itself.
    int row = 0;
    // The first entry spells out its pair type so that the whole list has one type; the controls
    // are of different classes and are handled as plain QWidget pointers.
    for (auto [label, control] : {std::pair<const char*, QWidget*>{"Source Directory:", txtSourcePath},
                                  {"Source Filename:", txtSourceFilename},
                                  {"Workgroup File (MDW):", txtMDWFile},
                                  {"Admin Username:", txtAdminUsername},
                                  {"Password:", txtAdminPassword}}) {
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(control, row++, 1);
    }
    auto* frame = new QGroupBox("Destination Location");
    frame->setObjectName("fraDestinationLocation");
    frame->setToolTip("The location where this frontend will be installed on the client computers");
    auto* destinations = new QGridLayout(frame);
    auto* group = new QButtonGroup(frame);
    optDestinationLocation.push_back(nullptr);  // the options are numbered from 1, as the stored values
    const std::pair<const char*, const char*> options[] = {
        {"User's Profile Directory",
         "Install the frontend inside the local settings area of the user's profile directory (Default)"},
        {"Program Files", "Install the frontend in a directory under Program Files"},
        {"Custom Directory:", "Install the frontend in a custom location on the workstations"}};
    // Here i counts from 0, while object names, group ids and vector positions count from 1. For i
    // = 2, the custom directory, the button is named optDestinationLocation3, has id 3 and sits at
    // index 3, the index UpdateEnabled tests. Its text box goes beside it in grid row 2.
    for (int i = 0; i < 3; ++i) {
        auto* option = new QRadioButton(options[i].first);
        option->setObjectName(QString("optDestinationLocation%1").arg(i + 1));
        option->setToolTip(options[i].second);
        group->addButton(option, i + 1);
        optDestinationLocation.push_back(option);
        destinations->addWidget(option, i, 0);
    }
    txtCustomDestinationLocation =
        LineBox("txtCustomDestinationLocation", "Full path to the custom installation directory (i.e. C:\\MyFrontend)");
    destinations->addWidget(txtCustomDestinationLocation, 2, 1);
    grid->addWidget(frame, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* frmServerMainFrontend::BuildPermissionsTab() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    // Builds one captioned list and adds it to the page. The calls run from left to right, and the
    // FocusPrevious connections in ConnectControls lead back through the same order, so a changed
    // order has to be followed there.
    const auto framed = [layout](const char* caption, const char* name, int32_t icons) {
        auto* frame = new QGroupBox(caption);
        auto* list = new AddRemoveList(frame);
        list->setObjectName(name);
        list->IconType(icons);
        (new QVBoxLayout(frame))->addWidget(list);
        layout->addWidget(frame);
        return list;
    };
    arlGroups = framed("Groups", "arlGroups", GroupIcons);
    arlUsers = framed("Users", "arlUsers", 1);
    arlWorkstations = framed("Workstations", "arlWorkstations", WorkstationIcons);
    return page;
}

QWidget* frmServerMainFrontend::BuildNotesTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    txtDescription = new QPlainTextEdit;
    txtDescription->setObjectName("txtDescription");
    // Tab leaves the editor instead of inserting a tab character, so the keyboard can reach the
    // fields after it. The notes box does the same.
    txtDescription->setTabChangesFocus(true);
    txtNotes = new QPlainTextEdit;
    txtNotes->setObjectName("txtNotes");
    txtNotes->setTabChangesFocus(true);
    layout->addWidget(new QLabel("Description:"));
    layout->addWidget(
        new QLabel("Enter a description of the application that users will recognize e.g. 'Sales Dept'"));
    layout->addWidget(txtDescription);
    layout->addWidget(new QLabel("Notes:"));
    layout->addWidget(new QLabel("Notes for the developer about this Access Front End, not shown to users"));
    layout->addWidget(txtNotes);
    return page;
}

QWidget* frmServerMainFrontend::BuildAdvancedTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* frame = new QGroupBox("User \"Lock Out\" message");
    auto* inner = new QVBoxLayout(frame);
    tbrUnavailableMessage = new HTMLEditToolbar(frame);
    txtUnavailableMessage = new HTMLEdit(frame);
    txtUnavailableMessage->setObjectName("txtUnavailableMessage");
    inner->addWidget(tbrUnavailableMessage);
    inner->addWidget(txtUnavailableMessage);
    chkOnDemandUpdate =
        new QCheckBox("Update deployed frontends only as required (on demand updates to reduce network traffic)");
    chkOnDemandUpdate->setObjectName("chkOnDemandUpdate");
    auto* versions = new QGroupBox("Compatible Access Versions");
    // The rows are loaded in Form_Load, after ConnectControls has supplied the function that names
    // them.
    lstAccessVersions = new LongVectorList(versions);
    lstAccessVersions->setObjectName("lstAccessVersions");
    lstAccessVersions->IconType(AccessVersionIcons);
    lstAccessVersions->DisabledMode(true);
    (new QVBoxLayout(versions))->addWidget(lstAccessVersions);
    // With stretch 1 against 0 for the versions, the message editor takes the spare height. The
    // version list gets a fixed height from ShowEveryAccessVersion.
    layout->addWidget(frame, 1);
    layout->addWidget(chkOnDemandUpdate);
    layout->addWidget(versions, 0);
    return page;
}

// These connections also fire while Data(record) fills the controls. The handlers have to cope
// with a half-filled dialog; txtSourceFilename_Change does so by checking m_loading.
void frmServerMainFrontend::ConnectControls() {
    connect(txtName, &QLineEdit::textChanged, this, [this] { txtName_Change(); });
    connect(txtSourceFilename, &PathPicker::Change, this, [this] { txtSourceFilename_Change(); });
    connect(txtSourcePath, &PathPicker::Change, this, [this] { txtSourcePath_Change(); });
    connect(txtIconFile, &PathPicker::Change, this, [this] { txtIconFile_Change(); });
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(chkDesktopIcon), static_cast<QAbstractButton*>(chkMenuIcon)})
        connect(button, &QAbstractButton::toggled, this, [this] { UpdateEnabled(); });
    // Starts at 1 because index 0 holds a null pointer. Changing the choice toggles two buttons,
    // so UpdateEnabled may run twice, which is harmless as it sets the same states from the
    // current checks.
    for (size_t i = 1; i < optDestinationLocation.size(); ++i)
        connect(optDestinationLocation[i], &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    // The tab stops are worked out anew for the page now in front; Form_Load does the same for the
    // first page.
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { Util::UpdateTabStops(this); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(cmdHelp, &QToolButton::clicked, this, [this] { cmdHelp_Click(); });
    lstAccessVersions->LookupName = [](int32_t, int32_t id, std::string& name) {
        name = MDBTools::AccessVersionString(id);
    };
    ConnectList(arlGroups, m_LoadedGroups, m_groupNames);
    ConnectList(arlUsers, m_LoadedUsers, m_userNames);
    ConnectList(arlWorkstations, m_LoadedWorkstations, m_workstationNames);
    // Going back from a list leads to the one on its left, and from the first list to the tab bar.
    // The backtab reason tells the receiving control that the focus came backwards.
    connect(arlGroups, &AddRemoveList::FocusPrevious, this, [this] { tabMain->setFocus(Qt::BacktabFocusReason); });
    connect(arlUsers, &AddRemoveList::FocusPrevious, this, [this] { arlGroups->setFocus(Qt::BacktabFocusReason); });
    connect(arlWorkstations, &AddRemoveList::FocusPrevious, this,
            [this] { arlUsers->setFocus(Qt::BacktabFocusReason); });
    // Enter belongs to the lock-out message while it is edited.
    txtUnavailableMessage->installEventFilter(this);
}

// The functions keep references to loaded and names, not their present contents. Both arguments
// must therefore be members that live as long as the list; a temporary would dangle. In return,
// Form_Load and Data can assign new contents to these members, and the next Refresh sees them.
void frmServerMainFrontend::ConnectList(AddRemoveList* list, const LongVector& loaded, const MemberNames& names) {
    list->LookupIDs = [&loaded, &names](LongVector& selected, LongVector& all) {
        // The chosen ids come from the record, the full range from the name table. Both are
        // appended to the vectors that the list passes in.
        selected.Append(loaded);
        all.Append(names.AllIDs());
    };
    list->LookupName = [&names](int32_t id, std::string& name) { names.Lookup(id, name); };
}

// Watches the focus of the lock-out message to switch the default button. The event is passed on
// in either case, so the editor still handles it.
bool frmServerMainFrontend::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtUnavailableMessage) {
        // Clearing the default flag alone is not enough: a dialog can make an auto-default button
        // its default again, so that flag goes too. When the focus leaves, OK becomes the default
        // button once more.
        if (event->type() == QEvent::FocusIn) cmdOK->setDefault(false), cmdOK->setAutoDefault(false);
        else if (event->type() == QEvent::FocusOut) cmdOK->setDefault(true);
    }
    return QDialog::eventFilter(watched, event);
}

// Handles F1, then Enter in the message, then Tab; a key that none of these consumes goes to
// QDialog, which gives Enter and Escape their usual meaning.
void frmServerMainFrontend::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        // The focus moves to the Help button before the help opens, so the field being edited
        // loses it first.
        cmdHelp->setFocus();
        cmdHelp_Click();
        return;
    }
    // Stops Enter from reaching QDialog, which would press a default button and could close the
    // window in the middle of the text.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && txtUnavailableMessage->hasFocus())
        return;
    // Qt reports Shift+Tab as Key_Backtab, so both keys become code 9 and the direction is carried
    // by the shift bits, 1 for Shift and 2 for Ctrl. Ctrl+Shift+Tab is passed as 9 with 3. If
    // SSTabKeyDown takes the key, it goes no further.
    int32_t key = event->key() == Qt::Key_Backtab ? 9 : (event->key() == Qt::Key_Tab ? 9 : 0);
    if (key != 0 && ::SSTabKeyDown(tabMain, key, (event->modifiers() & Qt::ShiftModifier ? 1 : 0) |
                                                        (event->modifiers() & Qt::ControlModifier ? 2 : 0),
                                       true))
        return;
    QDialog::keyPressEvent(event);
}

// The position in the table is the tab index: 1, the Paths page, gives frontends.html#paths. An
// index outside 0 to 4, such as the -1 of a tab widget without a current page, gives the page
// without an anchor.
std::string frmServerMainFrontend::HelpTopic(int tab) {
    static const char* topics[] = {"frontends.html#general", "frontends.html#paths", "frontends.html#permissions",
                                   "frontends.html#display", "frontends.html#advanced"};
    return tab >= 0 && tab < 5 ? topics[tab] : "frontends.html";
}

void frmServerMainFrontend::cmdHelp_Click() { HTMLHelpModule::ShowHelpContents(HelpTopic(tabMain->currentIndex())); }

// Sets the text on the control itself and, while m_ToolTip exists, registers it there too.
// Form_Load creates that object before its calls; without it the plain Qt tooltip still works.
void frmServerMainFrontend::SetMultilineTooltip(QWidget* control, const std::string& text) {
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '|', '\n');
    control->setToolTip(Q(lines));
    if (m_ToolTip) m_ToolTip->AddTool(control, lines);
}

// Prepares what does not depend on the record. It has to run before Data(record), because the
// lists refreshed there look up their names in the tables filled here.
void frmServerMainFrontend::Form_Load() {
    m_ToolTip = std::make_unique<clsToolTip>();
    m_ToolTip->Create(this);
    SetMultilineTooltip(txtMenuIconName, MenuIconTip);
    SetMultilineTooltip(chkOnDemandUpdate, OnDemandTip);
    tabMain->setCurrentIndex(0);
    Util::UpdateTabStops(this);
    // Clearing the name and drawing the standard icon together keeps m_IconFilename in step with
    // the picture; txtIconFile_Change reloads just when the two differ.
    m_IconFilename.clear();
    ShowIconPicture();
    tbrUnavailableMessage->SetHTMLEditControl(txtUnavailableMessage);
    m_groupNames = MemberNames::Groups();
    m_userNames = MemberNames::Users();
    m_workstationNames = MemberNames::Workstations();
    lstAccessVersions->Load(MDBTools::AllAccessVersions());
    // Has to follow Load, since the height is computed from the number of rows.
    ShowEveryAccessVersion();
    // As tall as the tallest page needs and no taller: the lists and editors
    // of the other pages take whatever height there is, while the fixed rows
    // of General and Paths would leave the rest of a taller page empty.
    ensurePolished();
    resize(width(), minimumSizeHint().height());
    if (parentWidget()) Util::CenterFormOnParent(this, parentWidget());
}

// Gets the dialog ready without showing it. False means that the user gave no source file for a
// new frontend, in which case ShowModal returns 0 without opening the editor.
bool frmServerMainFrontend::Prepare(std::shared_ptr<Jet::Recordset> rs, bool IsAdd) {
    setWindowTitle(IsAdd ? "New Frontend" : "Edit Frontend");
    Form_Load();
    // Reset before anything can fail, so that a result from an earlier use of the dialog is not
    // returned again.
    m_SavedFrontendID = 0;
    m_OK = false;
    m_rsFrontends = std::move(rs);
    m_IsAdd = IsAdd;
    // For a new frontend the record keeps its default values, and loading these also clears what a
    // previous use left in the controls.
    clsServerMainFrontend record;
    if (!IsAdd) record.LoadFromRecordset(*m_rsFrontends);
    Data(record);
    return !IsAdd || AskForSourceFile();
}

// Runs after Data(record) has reset m_loading, so a change reported by the picker can propose the
// source directory and the display name from the chosen file.
bool frmServerMainFrontend::AskForSourceFile() {
    // The editor is not on screen yet, so the file dialog belongs to the editor's parent window.
    const std::string file = CommonDialogModule::dlgOpen(parentWidget(), SourceDialogTitle, txtSourceFilename->DialogFilter(),
                                                         txtSourceFilename->FilterIndex(), "");
    txtSourceFilename->SetFilename(file);
    return !txtSourceFilename->Filename().empty();
}

// Returns the id of the saved frontend, or 0 when the user cancels or an error ends the dialog. An
// exception is reported here and does not reach the caller.
int32_t frmServerMainFrontend::ShowModal(std::shared_ptr<Jet::Recordset> rs, bool IsAdd) {
    try {
        if (!Prepare(std::move(rs), IsAdd)) return 0;
        exec();
    } catch (...) {
        Globals::HandleError("frmServerMainFrontend.ShowModal");
    }
    m_rsFrontends.reset();
    m_ToolTip.reset();
    // m_OK is set at the end of a successful cmdOK_Click, so an id left by a save that did not get
    // that far is not returned.
    return m_OK ? m_SavedFrontendID : 0;
}

// Fills the controls from a record. The order matters in places: the name comes before the
// shortcut names, and the source and login fields come before SetAccessVersionsEnabled, which
// reads them back to open the database.
void frmServerMainFrontend::Data(const clsServerMainFrontend& fe) {
    m_loading = true;
    m_FrontendID = fe.FrontendID;
    // Setting the name runs txtName_Change, which may overwrite the shortcut names. The stored
    // ones are set further down and so win. m_LastName is assigned separately because Qt sends no
    // signal when the text stays the same.
    txtName->setText(Q(fe.Name));
    m_LastName = fe.Name;
    txtDescription->setPlainText(Q(fe.Description));
    txtNotes->setPlainText(Q(fe.Notes));
    txtSourcePath->SetPath(fe.SourcePath);
    txtSourceFilename->SetFilename(fe.SourceFilename);
    txtMDWFile->SetFilename(fe.MDWPath);
    txtAdminUsername->setText(Q(fe.AdminUsername));
    txtAdminPassword->setText(Q(fe.AdminPassword));
    m_CompileFrontend = fe.CompileFrontend;
    m_CompileFrontendVersions = fe.CompileFrontendVersions.Copy();
    // The group is exclusive, so checking the matching button is what clears the others. A stored
    // value outside 1 to 3 checks none of them.
    for (size_t i = 1; i < optDestinationLocation.size(); ++i)
        optDestinationLocation[i]->setChecked(static_cast<int32_t>(i) == fe.DestinationLocation);
    txtCustomDestinationLocation->setText(Q(fe.CustomDestinationLocation));
    lstAccessVersions->SelectedItemValues(fe.AllowedAccessVersions);
    // False keeps the stored checks even on versions that the source file rules out; opening a
    // record must not alter it.
    SetAccessVersionsEnabled(false);
    m_Unavailable = !fe.IsAvailable;
    txtUnavailableMessage->SetHTMLText(fe.UnavailableMessage);
    chkOnDemandUpdate->setChecked(fe.OnDemandUpdate);
    chkDesktopIcon->setChecked(fe.DesktopIconEnabled);
    txtDesktopIconName->setText(Q(fe.DesktopIconName));
    chkMenuIcon->setChecked(fe.MenuIconEnabled);
    txtMenuIconName->setText(Q(fe.MenuIconName));
    txtIconFile->SetFilename(fe.IconFile);
    // Has to be assigned before Refresh, because the list fetches its selection from this member
    // through the function set in ConnectList. It later serves as the baseline for
    // AnyPermissionsChanged.
    m_LoadedGroups = fe.SelectedGroups.Copy();
    arlGroups->Refresh();
    m_LoadedUsers = fe.SelectedUsers.Copy();
    arlUsers->Refresh();
    m_LoadedWorkstations = fe.SelectedWorkstations.Copy();
    arlWorkstations->Refresh();
    // Remembered as they were at opening. StoredFieldsDiffer compares them with the database when
    // saving.
    m_Versions = fe.Versions;
    m_KeptSourceFiles = fe.SourceFiles;
    UpdateEnabled();
    m_loading = false;
}

// Builds a record from the present state of the controls and from the members that carry values
// without a control. It is used for saving, for validation and for opening the source database. A
// field added to the other Data has to be added here too, or it would fall back to its default.
clsServerMainFrontend frmServerMainFrontend::Data() const {
    clsServerMainFrontend fe;
    fe.FrontendID = m_FrontendID;
    fe.Name = S(txtName->text());
    fe.Description = S(txtDescription->toPlainText());
    fe.Notes = S(txtNotes->toPlainText());
    fe.AdminUsername = S(txtAdminUsername->text());
    fe.AdminPassword = S(txtAdminPassword->text());
    fe.CustomDestinationLocation = S(txtCustomDestinationLocation->text());
    fe.DesktopIconName = S(txtDesktopIconName->text());
    fe.MenuIconName = S(txtMenuIconName->text());
    fe.SourcePath = txtSourcePath->Path();
    fe.SourceFilename = txtSourceFilename->Filename();
    fe.MDWPath = txtMDWFile->Filename();
    fe.IconFile = txtIconFile->Filename();
    fe.CompileFrontend = m_CompileFrontend;
    fe.DestinationLocation = Util::GetCheckedOption(optDestinationLocation);
    fe.AllowedAccessVersions = lstAccessVersions->SelectedItemValues();
    fe.IsAvailable = !m_Unavailable;
    fe.UnavailableMessage = txtUnavailableMessage->HTMLText();
    fe.OnDemandUpdate = chkOnDemandUpdate->checkState() == Qt::Checked;
    fe.DesktopIconEnabled = chkDesktopIcon->checkState() == Qt::Checked;
    fe.MenuIconEnabled = chkMenuIcon->checkState() == Qt::Checked;
    fe.SelectedGroups = arlGroups->SelectedIDs();
    fe.SelectedUsers = arlUsers->SelectedIDs();
    fe.SelectedWorkstations = arlWorkstations->SelectedIDs();
    fe.CompileFrontendVersions = m_CompileFrontendVersions.Copy();
    fe.Versions = m_Versions;
    fe.SourceFiles = m_KeptSourceFiles;
    return fe;
}

// The shortcut names follow the display name as long as they equal its previous text. With "Sales"
// in all three, typing a 2 makes all of them "Sales2"; a menu name of "Office\Sales" differs and
// stays. In a new frontend all start equal and so follow from the first letter.
void frmServerMainFrontend::txtName_Change() {
    const QString name = txtName->text();
    if (S(txtDesktopIconName->text()) == m_LastName) txtDesktopIconName->setText(name);
    if (S(txtMenuIconName->text()) == m_LastName) txtMenuIconName->setText(name);
    m_LastName = S(name);
}

void frmServerMainFrontend::txtSourceFilename_Change() {
    // While a record is loading, its own path, name and version checks must not be replaced by
    // proposals.
    if (m_loading) return;
    const std::string file = txtSourceFilename->Filename();
    // Proposals go into empty fields alone. For C:\Dev\Sales.mdb the directory comes from the path
    // and the name becomes "Sales", which txtName_Change then hands on to shortcut names that are
    // still blank.
    if (txtSourcePath->Path().empty()) txtSourcePath->SetPath(Util::GetDirectory(file));
    if (txtName->text().isEmpty()) txtName->setText(Q(Util::StripExtension(Util::GetFilename(file))));
    // A different source file may need a newer Access version, so checks on versions that it rules
    // out are removed.
    SetAccessVersionsEnabled(true);
}

// Lets the browse dialogs of the source file and the workgroup file start in the source directory.
void frmServerMainFrontend::txtSourcePath_Change() {
    txtSourceFilename->DefaultBrowseLocation = txtSourcePath->Path();
    txtMDWFile->DefaultBrowseLocation = txtSourcePath->Path();
}

void frmServerMainFrontend::txtIconFile_Change() {
    const std::string file = txtIconFile->Filename();
    // Reads the icon file again just when its name differs from the one shown; the repaint below
    // happens either way.
    if (file != m_IconFilename) {
        m_IconFilename = file;
        ShowIconPicture();
    }
    picIconPreview->update();
}

// The picture of m_IconFilename; without one, the standard icon that the
// workstations give the shortcuts, so the preview always shows what they will
// look like. A file that cannot be read leaves the preview empty.
void frmServerMainFrontend::ShowIconPicture() {
    auto* preview = static_cast<IconPreview*>(picIconPreview);
    const bool standard = m_IconFilename.empty();
    const std::string file =
        standard ? Util::AppPath() + ProgramIcons::RelativePath(ProgramIcons::Groups[ProgramIcons::StandardShortcutGroup])
                 : m_IconFilename;
    preview->picture = QPixmap::fromImage(IconFile::Read(file));
    // Emptied rather than hidden, so that the preview keeps its place.
    lblStandardIcon->setText(standard ? StandardIconNote : "");
}

// The list is as tall as its rows, so that no version hides below a scroll
// bar; the lock-out message takes what is left.
void frmServerMainFrontend::ShowEveryAccessVersion() {
    QTreeView* view = lstAccessVersions->Grid().View();
    const int rows = lstAccessVersions->ItemCount();
    if (rows < 1) return;
    // The text height is a lower bound in case the size hint of the first row comes out smaller.
    // With 6 rows of 18 pixels and a frame of 1, the list becomes 6 * 18 + 2 * 1 + 2 = 112 pixels
    // high. An empty list has no row to measure and keeps its height.
    const int rowHeight = std::max(view->sizeHintForRow(0), view->fontMetrics().height());
    lstAccessVersions->setFixedHeight(rows * rowHeight + 2 * view->frameWidth() + 2);
}

// Opens the source database with the values now in the controls and disables the versions below
// the one it reports. For a reported 9, an id of 8 is disabled while 9 and 10 stay usable.
// UncheckDisabled also clears the checks of disabled rows.
void frmServerMainFrontend::SetAccessVersionsEnabled(bool UncheckDisabled) {
    int32_t lowest = 2;
    try {
        const std::unique_ptr<clsDatabaseConnection> connection = Data().Connect();
        if (connection && connection->db) lowest = MDBTools::DatabaseAccessVersion(*connection->db);
    } catch (...) {
        lowest = 2;  // a missing file, a refused login or no database: every version stays usable
    }
    const LongVector versions = MDBTools::AllAccessVersions();
    bool currentSet = false;
    // The index serves both as position in versions and as row number, so the list must hold the
    // same versions in the same order, as loaded in Form_Load.
    for (int32_t i = 0; i < versions.Count(); ++i) {
        const bool usable = versions.Item(i) >= lowest;
        lstAccessVersions->ItemEnabled(i, usable);
        if (!usable && UncheckDisabled) lstAccessVersions->ItemChecked(i, false);
        // The current row moves to the first usable version and stays there for the rest of the
        // loop.
        if (usable && !currentSet) lstAccessVersions->Row(i), currentSet = true;
    }
}

// Derives the enabled states from the check boxes and options alone, so it can be called at any
// time and in any order. A disabled box keeps its text, and Data() still reads it.
void frmServerMainFrontend::UpdateEnabled() {
    const auto enable = [](QLineEdit* box, bool enabled) { box->setEnabled(enabled); };
    enable(txtCustomDestinationLocation, optDestinationLocation[3]->isChecked());
    enable(txtDesktopIconName, chkDesktopIcon->isChecked());
    enable(txtMenuIconName, chkMenuIcon->isChecked());
    // One icon serves both shortcuts, so its controls stay usable while either is wanted.
    const bool icons = chkDesktopIcon->isChecked() || chkMenuIcon->isChecked();
    lblIconFile->setEnabled(icons);
    txtIconFile->SetEnabled(icons);
    picIconPreview->setEnabled(icons);
    lblStandardIcon->setEnabled(icons);
    picIconPreview->update();
}

// Compares with the members as loaded, not with the database. In a new frontend the loaded lists
// come from the default record.
bool frmServerMainFrontend::AnyPermissionsChanged() const {
    return !SameSet(arlGroups->SelectedIDs(), m_LoadedGroups) || !SameSet(arlUsers->SelectedIDs(), m_LoadedUsers) ||
           !SameSet(arlWorkstations->SelectedIDs(), m_LoadedWorkstations);
}

// Translates a field name reported by the record's validation into the control to focus. A name
// without an entry gives null, and CheckInput then shows its message without moving the focus.
QWidget* frmServerMainFrontend::ControlByFieldName(const std::string& FieldName) const {
    if (FieldName == "Name") return txtName;
    if (FieldName == "SourcePath") return txtSourcePath;
    if (FieldName == "SourceFilename" || FieldName == "DatabaseFilename") return txtSourceFilename;
    if (FieldName == "MDWPath") return txtMDWFile;
    if (FieldName == "AdminUsername") return txtAdminUsername;
    if (FieldName == "CustomDestinationLocation") return txtCustomDestinationLocation;
    // The first option stands for the whole group. Index 0 would be the null placeholder.
    if (FieldName == "DestinationLocation") return optDestinationLocation[1];
    if (FieldName == "AllowedAccessVersions") return lstAccessVersions;
    if (FieldName == "DesktopIconName") return txtDesktopIconName;
    if (FieldName == "MenuIconName") return txtMenuIconName;
    if (FieldName == "IconFile") return txtIconFile;
    return nullptr;
}

// Takes the message and the field name from the same copy of the input, so that the two belong
// together. An empty message means that the input is accepted.
bool frmServerMainFrontend::CheckInput() {
    const clsServerMainFrontend fe = Data();
    const std::string message = fe.ErrorMessage(false);
    if (message.empty()) return true;
    QWidget* control = ControlByFieldName(fe.ErrorField(false));
    // The focus is moved before the message box opens, so the user is at the field in question
    // once it closes.
    if (isVisible() && control != nullptr) Util::FocusControl(control);
    Globals::MsgBox(message, Globals::MsgBoxStyle::Critical | Globals::MsgBoxStyle::OKOnly);
    return false;
}

void frmServerMainFrontend::cmdOK_Click() {
    using namespace Globals::MsgBoxStyle;
    Globals::LogGUIEvent("Frontend: OK");
    if (!CheckInput()) return;
    // Asked just when a list differs from its loaded state. Any answer but Yes returns to the open
    // dialog with nothing saved.
    if (AnyPermissionsChanged() &&
        Globals::MsgBox("Changes to permissions for for frontends takes effect immediately.\r\n\r\n"
                        "Are you sure you want to apply these permission changes now?",
                        YesNo | Exclamation, "Permissions changed") != Globals::MsgBoxAnswer::Yes)
        return;
    // Declared outside the try block because the duplicate-name message below needs the name.
    clsServerMainFrontend fe;
    try {
        Globals::ForceDBRefresh();
        fe = Data();
        const bool keptOthers = SaveFrontend(fe);
        // Placed after the save on purpose: SaveFrontend turns an edit into an add if the frontend
        // was deleted meanwhile, and m_IsAdd and m_SavedFrontendID then describe what really
        // happened.
        GlobalsServer::AddLogEntry((m_IsAdd ? "Frontend added: " : "Frontend modified: ") + fe.Name,
                                   FrontendChangeEntry, m_SavedFrontendID, 0, 0);
        if (keptOthers) Globals::MsgBox(ChangedElsewhereText, Information);
        if (FrontendUpdated) FrontendUpdated(m_SavedFrontendID);
        m_OK = true;
        accept();
    } catch (const Jet::Error& error) {
        // A duplicate key is taken to mean that the name is in use. The transaction has been
        // rolled back by then and the dialog stays open, so the user can correct the name and
        // press OK again.
        if (error.Number() != Jet::Err::DuplicateKey) {
            Globals::HandleError("frmServerMainFrontend.cmdOK_Click");
            return;
        }
        Globals::MsgBox("The frontend name \"" + fe.Name + "\" already exists.\r\n\r\n"
                        "Please enter a unique name for this frontend.",
                        Critical);
        tabMain->setCurrentIndex(0);
        txtName->setFocus();
    } catch (...) {
        Globals::HandleError("frmServerMainFrontend.cmdOK_Click");
    }
}

// Writes fe in one transaction and returns true if values that this dialog cannot edit were
// changed elsewhere since it opened. Those stored values are kept rather than overwritten with the
// older copies. fe is updated to match, so the caller sees what was saved.
bool frmServerMainFrontend::SaveFrontend(clsServerMainFrontend& fe) {
    Globals::InitializeDatabase();
    Jet::Database& db = *Globals::Database();
    const Jet::Params id{int64_t{fe.FrontendID}};
    // Asked of the database, not of the list the window read earlier.
    if (!m_IsAdd && Jet::ToLong(Globals::GetSingleValueFromQuery(
                        "SELECT count(*) FROM Frontends WHERE FrontendID = ?", int64_t{0}, id)) == 0) {
        // The frontend has been deleted since it was loaded. The input is kept and saved as a new
        // one, with the id cleared so that the query below does not ask for the old row.
        m_IsAdd = true;
        fe.FrontendID = 0;
    }
    bool keptOthers = false;
    db.BeginTrans();
    try {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{fe.FrontendID}});
        if (m_IsAdd) {
            // A new frontend, or one deleted meanwhile: no releases or extra files come with it.
            fe.Versions.clear();
            fe.SourceFiles = StringVector();
        } else {
            clsServerMainFrontend stored;
            stored.LoadFromRecordset(*rs);
            // Reads the row again inside the transaction. If another panel has added a release
            // since the dialog opened, this becomes true, and the assignments below carry the new
            // release into fe instead of dropping it.
            keptOthers = StoredFieldsDiffer(stored);
            fe.IsAvailable = stored.IsAvailable;
            fe.CompileFrontend = stored.CompileFrontend;
            fe.CompileFrontendVersions = stored.CompileFrontendVersions.Copy();
            fe.SourceFiles = stored.SourceFiles;
            fe.Versions = stored.Versions;
        }
        m_SavedFrontendID = fe.SaveToRecordset(*rs, m_IsAdd);
        rs->Close();
        db.CommitTrans();
    } catch (...) {
        // A failing rollback is ignored so that the rethrow below passes on the original error;
        // cmdOK_Click needs its number to recognise a duplicate key.
        try {
            db.Rollback();
        } catch (...) {
        }
        throw;
    }
    return keptOthers;
}

bool frmServerMainFrontend::StoredFieldsDiffer(const clsServerMainFrontend& stored) const {
    // The two flags have opposite meanings, so equality is what signals a change: loaded as
    // available, m_Unavailable is false, and a stored IsAvailable of false then equals it.
    return stored.IsAvailable == m_Unavailable || stored.CompileFrontend != m_CompileFrontend ||
           !stored.CompileFrontendVersions.Equals(m_CompileFrontendVersions) ||
           FilesKey(stored.SourceFiles) != FilesKey(m_KeptSourceFiles) ||
           ReleaseKey(stored.Versions) != ReleaseKey(m_Versions);
}
