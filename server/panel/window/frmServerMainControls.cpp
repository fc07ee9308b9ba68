// The window's controls: the five pages of the tab strip with their lists,
// buttons and splitters, and the columns of every list. Where each control
// goes is the layout's business (frmServerMainLayout.cpp); the bars' items
// are in frmServerMainMenus.cpp.
#include "frmServerMain.h"

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "GlobalsErrors.h"
#include "GridControl.h"
#include "PanelImages.h"
#include "PanelRecordSources.h"
#include "Splitter.h"
#include "Twips.h"

namespace {
// Every list's column headers are 285 twips high.
constexpr int32_t HeaderTwips = 285;
// The help buttons' picture inside their 375-twip square.
constexpr int HelpIconPixels = 21;
// Dims entries that still exist but no longer count as current: revoked versions, and users or
// workstations whose hidden GrayMode column is 1.
const QColor GreyText(128, 128, 128);
// A list's size in the window's design size (9375 x 5895 twips).
const QSize DesignListPixels(601, 265);

// One column of a list, as AddColumns reads it. Its place in the braces fixes its index, counted
// from 1, and the calls that follow AddColumns name the column by that index.
struct ColumnSpec {
    const char* key;
    const char* caption;
    int pixels;            // design width
    bool shown = true;
    // Comes after shown, so a spec that sets it has to write shown as well: {"LockOut", "Lock
    // Out", 51, true, true}.
    bool fixedWidth = false;
};

// Adds the columns in index order, then puts the shown ones in the display
// order given (column indexes, hidden ones left out).
void AddColumns(GridControl* grid, std::initializer_list<ColumnSpec> columns, std::initializer_list<int32_t> display) {
    // The first spec becomes column 1, the next column 2, and so on. A spec inserted in the middle
    // shifts the later indexes, and with them the numbers in the display list, the format
    // conditions, the sort and the bindings of that list.
    for (const ColumnSpec& spec : columns) {
        GridColumn& column = grid->AddColumn(spec.key, spec.caption);
        column.Width(Twips::FromPixels(spec.pixels));
        column.Visible(spec.shown);
        if (spec.fixedWidth) {
            column.FixedWidth(true);
            column.Resizable(false);
        }
    }
    // This runs once all columns exist, because a display list may name a later column before an
    // earlier one. For the frontends, {2, 3, 5, 6, 4, 7} gives Name position 1, Description 2,
    // Version 3, Release Date 4, Current Users 5 and Lock Out 6. The index of a column stays the
    // same wherever it is shown.
    int32_t position = 1;
    for (int32_t index : display) grid->Column(index).Position(position++);
}

// Sets the colour and leaves the rest of the style at its defaults, so a caller can add to the
// result, as the frontends' list does with bold.
GridStyle ForeColorStyle(const QColor& color) {
    GridStyle style;
    style.ForeColor = color;
    return style;
}
}  // namespace

// Creates the bars and the tab strip first, then each page with its contents. The order of the
// AddPage calls is the order of the tabs, from index 0 for Frontends to 4 for Activity Log, and
// tabMain_Click is given that index; moving a page here changes what its index means there.
void frmServerMain::BuildControls() {
    auto* client = new QWidget(this);
    client->setObjectName("client");
    setCentralWidget(client);
    // Tahoma 8.25 pt, or the nearest narrow sans the machine has: the task
    // panes are laid out for its widths.
    QFont font;
    font.setFamilies({"Tahoma", "Nimbus Sans", "Liberation Sans", "Arial", "DejaVu Sans Condensed"});
    // The size is a fraction, which the whole-number setPointSize could not take.
    font.setPointSizeF(8.25);
    setFont(font);
    setWindowIcon(PanelImages::WindowIcon());

    lxpMenu = new CommandBar(CommandBar::Face::MenuBar, client);
    lxpStatus = new CommandBar(CommandBar::Face::StatusBar, client);
    tabMain = new QTabWidget(client);
    tabMain->setObjectName("tabMain");
    BuildMenuBar();
    BuildStatusBar();
    BuildFrontendsPage(AddPage("Frontends"));
    BuildGroupsPage(AddPage("Groups"));
    BuildUsersPage(AddPage("Users"));
    BuildWorkstationsPage(AddPage("Workstations"));
    BuildLogPage(AddPage("Activity Log"));
    // Connected after the last page is built. A QTabWidget makes the first tab added the current
    // one and emits currentChanged for it; connected earlier, tabMain_Click would run while the
    // controls of the pages did not yet exist.
    connect(tabMain, &QTabWidget::currentChanged, this, [this](int) {
        try {
            tabMain_Click(tabMain->currentIndex());
        } catch (...) {
            // The exception ends here because Qt does not support one leaving a slot and passing
            // through the signal's emission.
            Globals::HandleError("frmServerMain.tabMain_Click");
        }
    });
}

// The name is taken from the count before the tab is added, so it agrees with the tab's index:
// "page0" for the first, "page4" for the fifth. The page starts without a parent; addTab hands it
// to the tab widget, which owns it from then on.
QWidget* frmServerMain::AddPage(const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(QString("page%1").arg(tabMain->count()));
    tabMain->addTab(page, caption);
    return page;
}

// The index serves three ends: it is kept as a property of the button, chooses its place in
// cmdHelp, and tells cmdHelp_Click which page asked for help. Callers pass the Tab constant of
// their page.
QToolButton* frmServerMain::AddHelpButton(QWidget* page, int index) {
    auto* button = new QToolButton(page);
    // The tab-stop helper leaves every control of this name out.
    button->setObjectName("cmdHelp");
    button->setProperty("index", index);
    button->setIcon(PanelImages::HelpSymbol());
    button->setIconSize(QSize(HelpIconPixels, HelpIconPixels));
    button->setAutoRaise(true);
    button->setToolTip("Show Help");
    // A mouse click can give the button the focus, but the Tab key passes it by.
    button->setFocusPolicy(Qt::ClickFocus);
    // The index is captured by value, since the parameter is gone by the time the button is
    // clicked.
    connect(button, &QToolButton::clicked, this, [this, index] { cmdHelp_Click(index); });
    cmdHelp[static_cast<size_t>(index)] = button;
    return button;
}

// Holds the settings the lists have in common; each list's own column procedure runs afterwards
// and may override them, as the version list does with the tooltips.
GridControl* frmServerMain::AddGrid(QWidget* parent, const char* name) {
    auto* grid = new GridControl(parent);
    grid->setObjectName(name);
    grid->HeaderHeight(HeaderTwips);
    // Headers cannot be dragged, so the display order stays the one AddColumns set.
    grid->View()->header()->setSectionsMovable(false);
    grid->CutOffToolTips(true);
    return grid;
}

// keyColumn is the index of the column that holds the row's ID, a hidden one in each list bound
// here: 1 for frontends, groups, users and workstations, 3 for the log. Callers add their columns
// first, so that the index already exists.
BoundGrid* frmServerMain::Bind(GridControl* grid, int32_t keyColumn) {
    auto* binding = new BoundGrid(*grid, this);
    binding->KeyColumn(keyColumn);
    return binding;
}

// The controls are nested: splFrontends holds the frontend list and picFrontendUsers; that widget
// holds the second task pane and splFrontendsBottom, which in turn holds the version and user
// lists. Each container has to exist before its contents, as it is passed to them as parent.
void frmServerMain::BuildFrontendsPage(QWidget* page) {
    lxpFrontends = new CommandBar(CommandBar::Face::TaskPane, page);
    BuildFrontendsPane();
    AddHelpButton(page, TabFrontends);
    splFrontends = new Splitter(page);
    splFrontends->setObjectName("splFrontends");
    splFrontends->VerticalMode(true);
    // The design sizes first: a position is accepted only where both panes fit.
    splFrontends->resize(DesignListPixels);
    splFrontends->PositionVirtual(0.35f);
    grdFrontends = AddGrid(splFrontends, "grdFrontends");
    picFrontendUsers = new QWidget(splFrontends);
    picFrontendUsers->setObjectName("picFrontendUsers");
    lxpFrontends2 = new CommandBar(CommandBar::Face::TaskPane, picFrontendUsers);
    BuildFrontendsPane2();
    splFrontendsBottom = new Splitter(picFrontendUsers);
    splFrontendsBottom->setObjectName("splFrontendsBottom");
    // This splitter has no laid-out size yet either, so it needs the design size before its
    // position can be accepted.
    splFrontendsBottom->resize(DesignListPixels);
    splFrontendsBottom->PositionVirtual(0.38f);
    grdFrontendVersions = AddGrid(splFrontendsBottom, "grdFrontendVersions");
    grdFrontendUsers = AddGrid(splFrontendsBottom, "grdFrontendUsers");
    // Connected after the position is set and both lists exist, so the set-up above does not call
    // the handler.
    connect(splFrontendsBottom, &Splitter::LayoutChanged, this, [this] { splFrontendsBottom_LayoutChanged(); });
    BuildFrontendColumns();
    BuildVersionColumns();
    BuildFrontendUserColumns();
    ConnectFrontendsPage();
}

void frmServerMain::BuildGroupsPage(QWidget* page) {
    lxpGroups = new CommandBar(CommandBar::Face::TaskPane, page);
    BuildGroupsPane();
    AddHelpButton(page, TabGroups);
    grdGroups = AddGrid(page, "grdGroups");
    BuildGroupColumns();
    ConnectGroupsPage();
}

// There is no Connect call as on the groups page, because BuildUserColumns ends by wiring the list
// itself. The workstations page works the same way.
void frmServerMain::BuildUsersPage(QWidget* page) {
    lxpUsers = new CommandBar(CommandBar::Face::TaskPane, page);
    BuildUsersPane();
    AddHelpButton(page, TabUsers);
    grdUsers = AddGrid(page, "grdUsers");
    BuildUserColumns();
}

void frmServerMain::BuildWorkstationsPage(QWidget* page) {
    lxpWorkstations = new CommandBar(CommandBar::Face::TaskPane, page);
    BuildWorkstationsPane();
    AddHelpButton(page, TabWorkstations);
    grdWorkstations = AddGrid(page, "grdWorkstations");
    BuildWorkstationColumns();
}

void frmServerMain::BuildLogPage(QWidget* page) {
    AddHelpButton(page, TabActivityLog);
    cmdClearLog = new QPushButton("Clear Log", page);
    cmdClearLog->setObjectName("cmdClearLog");
    cmdClearLog->setToolTip("Clear the Activity Log");
    connect(cmdClearLog, &QPushButton::clicked, this, [this] { cmdClearLog_Click(); });
    chkLimitLogEntries = new QCheckBox("Limit to last 100 entries", page);
    chkLimitLogEntries->setObjectName("chkLimitLogEntries");
    // Ticked before ConnectLogPage runs, so a handler connected there does not take this first
    // tick for a change by the administrator.
    chkLimitLogEntries->setChecked(true);
    grdLog = AddGrid(page, "grdLog");
    BuildLogColumns();
    ConnectLogPage();
}

// Bound to the table; sorted by name; a header click sorts by its column.
void frmServerMain::BuildFrontendColumns() {
    GridControl* grid = grdFrontends;
    AddColumns(grid,
               {{"ID", "ID", 67, false},
                {"Name", "Name", 120},
                {"Description", "Description", 192},
                {"CurrentUserCount", "Current Users", 74, true, true},
                {"FriendlyVersionNumber", "Version", 46},
                {"ReleaseDate", "Release Date", 110},
                {"LockOut", "Lock Out", 51, true, true}},
               {2, 3, 5, 6, 4, 7});
    grid->Column(2).ColumnType(GridColumn::TextWithIcon);
    grid->Column(7).CheckBox(true);
    // Lets the administrator change the lock in the list itself; the check boxes of the version
    // list are not made editable.
    grid->Column(7).Editable(true);
    grid->Images({PanelImages::AccessDocument()});
    GridStyle lockedOut = ForeColorStyle(Qt::red);
    lockedOut.Bold = true;
    // The condition tests column 7, so a frontend that is locked out stands out in bold red.
    grid->AddFormatCondition(7, Variant(true), lockedOut);
    grid->FillColumns(true);
    grid->HeaderClickSorts(true);
    grid->Sort(2, GridControl::SortOrder::Ascending);
    grid->AllowDelete(true);
    m_bndFrontends = Bind(grid, 1);
    m_bndFrontends->BindColumn(1, "FrontendID");
    m_bndFrontends->BindColumn(2, "FrontendName");
    m_bndFrontends->BindColumn(3, "FrontendDescription");
    // These columns are registered without a field name, unlike the three above, which are each
    // tied to a field.
    for (int32_t column : {4, 5, 6, 7}) m_bndFrontends->SupplyColumn(column);
}

// Unbound: the selected frontend's versions, each with its release notes as
// a blue preview line.
void frmServerMain::BuildVersionColumns() {
    GridControl* grid = grdFrontendVersions;
    AddColumns(grid,
               {{"FriendlyVersionNumber", "Version", 53, true, true},
                {"VersionDescription", "Release Notes", 178, false},
                {"VersionNotes", "Developer Notes", 178, false},
                {"CommitDate", "Date", 134},
                {"Released", "Released", 52, false},
                {"RequiredUpdate", "Forced", 49, true, true},
                {"Revoked", "Revoked", 49, true, true}},
               {1, 4, 6, 7});
    for (int32_t column : {5, 6, 7}) grid->Column(column).CheckBox(true);
    // Column 2 is hidden as a column, yet has to be filled, since the preview line takes its text
    // from it.
    grid->PreviewColumn(2);
    grid->PreviewForeColor(Qt::blue);
    grid->PreviewToolTip(false);
    // Turns off what AddGrid turned on.
    grid->CutOffToolTips(false);
    grid->AddFormatCondition(7, Variant(true), ForeColorStyle(GreyText));
    grid->FillColumns(true);
}

// Unbound: who runs the selected frontend now.
void frmServerMain::BuildFrontendUserColumns() {
    GridControl* grid = grdFrontendUsers;
    AddColumns(grid,
               {{"Username", "Username", 117},
                {"ComputerName", "Computer", 113},
                {"StartTime", "Time Opened", 120},
                {"ID", "ID", 100, false},
                {"FriendlyVersionNumber", "Version", 60}},
               {1, 2, 3, 5});
    // Several users can be selected at once here, which no other list in these procedures sets.
    grid->MultiSelect(true);
    grid->AllowDelete(true);
    grid->ColumnAutoResize(true);
}

void frmServerMain::BuildGroupColumns() {
    GridControl* grid = grdGroups;
    AddColumns(grid,
               {{"GroupID", "ID", 100, false},
                {"Name", "Name", 146},
                {"Description", "Description", 300},
                {"Details", "Details", 147},
                {"IsBold", "IsBold", 86, false}},
               {2, 3, 4});
    GridStyle bold;
    bold.Bold = true;
    // IsBold is a hidden column that exists to drive this condition: a group whose value equals 1
    // is shown in bold.
    grid->AddFormatCondition(5, Variant(1), bold);
    grid->FillColumns(true);
    grid->Sort(2, GridControl::SortOrder::Ascending);
    grid->AllowDelete(true);
    m_bndGroups = Bind(grid, 1);
    m_bndGroups->BindColumn(1, "GroupID");
    m_bndGroups->BindColumn(2, "GroupName");
    m_bndGroups->BindColumn(3, "GroupDescription");
    m_bndGroups->SupplyColumn(4);
    m_bndGroups->SupplyColumn(5);
}

// Newest first by Last Seen; a header click sorts by its column. The columns
// keep their widths (a narrow window scrolls the list sideways); the last
// shown one takes what they leave, so no empty band stays at the right.
void frmServerMain::BuildUserColumns() {
    GridControl* grid = grdUsers;
    AddColumns(grid,
               {{"ID", "ID", 100, false},
                {"Username", "Username", 85},
                {"Domain", "Domain", 92},
                {"FullName", "Full Name", 97},
                {"LastWorkstation", "Last Workstation", 94},
                {"LastSeen", "Last Seen", 115},
                {"Status", "Status", 60},
                {"FrontendsOpen", "Open Frontends", 87},
                {"GrayMode", "Gray Mode", 100, false}},
               {2, 7, 3, 4, 5, 6, 8});
    // Compares the values as dates. As text, "9:00" would come after "10:00".
    grid->Column(6).SortAs(GridColumn::SortType::Date);
    grid->ColumnAutoResize(true);
    // Column 9, GrayMode, is hidden and carries the flag alone; 1 turns the entry grey.
    grid->AddFormatCondition(9, Variant(1), ForeColorStyle(GreyText));
    grid->HeaderClickSorts(true);
    grid->Sort(6, GridControl::SortOrder::Descending);
    grid->AllowDelete(true);
    m_bndUsers = Bind(grid, 1);
    m_bndUsers->BindColumn(1, "UserID");
    m_bndUsers->BindColumn(4, "FullName");
    m_bndUsers->BindColumn(5, "ComputerName");
    m_bndUsers->BindColumn(6, "LastTimeSeen");
    for (int32_t column : {2, 3, 7, 8, 9}) m_bndUsers->SupplyColumn(column);
    // Comes last, when the columns and the binding are in place.
    WireUsersGrid();
}

// Newest first by Last Connected; a header click sorts by its column. The
// last column says how the push to a connected workstation goes.
void frmServerMain::BuildWorkstationColumns() {
    GridControl* grid = grdWorkstations;
    AddColumns(grid,
               {{"WorkstationID", "ID", 100, false},
                {"WorkstationUUID", "UUID", 100, false},
                {"ComputerName", "Name", 120},
                {"DomainName", "Domain", 87},
                {"LastConnected", "Last Connected", 120},
                {"ClientVersion", "Client Vers", 60},
                {"ClientIP", "IP", 87},
                {"OSString", "Operating System", 173},
                {"LastUser", "Last User", 93},
                {"Status", "Status", 63, false},
                {"DiscoverMethod", "Connection Method", 120},
                {"GrayMode", "GrayMode", 100, false},
                {"Transfer", "Transfer", 300}},
               {3, 2, 4, 5, 6, 11, 7, 8, 9, 13});
    grid->Column(5).SortAs(GridColumn::SortType::Date);
    grid->ColumnAutoResize(true);
    // The flag is column 12 here, not 9 as in the user list, because this list has more columns
    // before it.
    grid->AddFormatCondition(12, Variant(1), ForeColorStyle(GreyText));
    grid->HeaderClickSorts(true);
    grid->Sort(5, GridControl::SortOrder::Descending);
    grid->AllowDelete(true);
    m_bndWorkstations = Bind(grid, 1);
    m_bndWorkstations->BindColumn(1, "WorkstationID");
    m_bndWorkstations->BindColumn(2, "WorkstationUUID");
    m_bndWorkstations->BindColumn(3, "ComputerName");
    m_bndWorkstations->BindColumn(4, "DomainName");
    m_bndWorkstations->BindColumn(5, "LastConnected");
    m_bndWorkstations->BindColumn(6, "ClientVersion");
    m_bndWorkstations->BindColumn(7, "ClientIP");
    // Together with the seven bound above, these account for all thirteen columns; a column added
    // to the list needs a line in one of the two groups.
    for (int32_t column : {8, 9, 10, 11, 12, 13}) m_bndWorkstations->SupplyColumn(column);
    WireWorkstationsGrid();
}

// The query's order, newest entry first; no sorting, no deleting.
void frmServerMain::BuildLogColumns() {
    GridControl* grid = grdLog;
    AddColumns(grid,
               {{"Timestamp", "Date/Time", 120, true, true},
                {"Text", "Information", 251},
                {"LogEntryID", "LogEntryID", 100, false},
                {"FrontendName", "Frontend", 74},
                {"WorkstationName", "Workstation", 74},
                {"UserName", "User", 74}},
               {1, 2, 4, 5, 6});
    grid->Column(1).SortAs(GridColumn::SortType::Date);
    grid->FillColumns(true);
    // The key is the third column here, not the first as in the other bound lists.
    m_bndLog = Bind(grid, 3);
    m_bndLog->BindColumn(1, "LogTimestamp");
    m_bndLog->BindColumn(2, "LogText");
    m_bndLog->BindColumn(3, "LogEntryID");
    m_bndLog->BindColumn(4, "FrontendName");
    m_bndLog->BindColumn(5, "WorkstationName");
    m_bndLog->SupplyColumn(6);
}
