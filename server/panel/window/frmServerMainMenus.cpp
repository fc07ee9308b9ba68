// The window's bars: the menu bar, the status strip and the task panes of
// the pages, each with its items (found by key) and its own images.
#include "frmServerMain.h"

#include <QColor>
#include <QPalette>

#include "CommandBar.h"
#include "PanelImages.h"
#include "Twips.h"

namespace {
using Kind = CommandBarItem::Kind;

// Item widths are given in twips; these gaps are meant in pixels and converted once.
constexpr int32_t SpacerTwips = Twips::FromPixels(6);
constexpr int32_t GroupGapTwips = Twips::FromPixels(4);
constexpr int32_t SeparatorGapTwips = Twips::FromPixels(2);
// The status bar's panels are 19 pixels high.
constexpr int StatusPanelPixels = 19;

// One key serves twice: it picks the picture from PanelImages and names it within this bar. Each
// bar has its own set, so an image used by an item must be listed for that item's bar.
void AddImages(CommandBar* bar, std::initializer_list<const char*> keys) {
    for (const char* key : keys) bar->AddImage(key, PanelImages::Image(key));
}

// For entries inside a menu or popup: always a plain button, with no tool tip. Without an image
// key the item's image is left unset.
CommandBarItem& AddButton(CommandBarItem& menu, const char* key, const char* caption, const char* image = "") {
    CommandBarItem& item = menu.AddItem(Kind::Button, key, caption);
    if (*image != '\0') item.ImageKey(image);
    return item;
}

// For items directly on a pane, which have an image and a tool tip and may be toggles.
CommandBarItem& AddButton(CommandBar* pane, Kind kind, const char* key, const char* caption, const char* image,
                          const char* toolTip) {
    CommandBarItem& item = pane->AddItem(kind, key, caption);
    item.ImageKey(image);
    item.ToolTip(toolTip);
    // A toggle starts as not pressed; its real state is set later, for instance by UpdateLock.
    if (kind == Kind::Toggle) item.Value("0");
    return item;
}

// Spacers get no key, so they cannot be looked up later; their width is settled here.
void AddSpacer(CommandBar* pane, int32_t twips, Kind kind = Kind::Spacer) { pane->AddItem(kind).Width(twips); }
}  // namespace

// Builds the four menus and sends every click, by key, to lxpMenu_Click. The two Frontends strips
// report to the same handler, so a key used in several bars runs the same command.
void frmServerMain::BuildMenuBar() {
    lxpMenu->setObjectName("lxpMenu");
    // The menu bar names two of its images KEY_NEW and KEY_DELETE, where the panes use IMG_NEW and
    // IMG_DELETE.
    AddImages(lxpMenu, {"IMG_EXCLAMATION", "IMG_OPEN", "KEY_NEW", "IMG_EDIT", "KEY_DELETE"});

    CommandBarItem& file = lxpMenu->AddItem(Kind::Button, "", "&File");
    AddButton(file, "KEY_FRONTEND_DEPLOY", "&Publish Frontend...", "IMG_EXCLAMATION");
    // This separator has a key because Form_Resize hides it on the Groups page together with the
    // Publish command above it; otherwise the menu would open with a stray line.
    file.AddItem(Kind::Separator, "KEY_FRONTEND_SEP1");
    AddButton(file, "KEY_FRONTEND_OPEN_ACCESS", "&Open In Access...", "IMG_OPEN");
    file.AddItem(Kind::Separator);
    // The shortcut texts are display only: the lists handle these keys themselves.
    AddButton(file, "KEY_FRONTEND_NEW", "&New Frontend...            \tCtrl+N", "KEY_NEW");
    AddButton(file, "KEY_FRONTEND_EDIT", "&Edit Frontend...\tReturn", "IMG_EDIT");
    AddButton(file, "KEY_FRONTEND_DELETE", "&Delete Frontend...\tDel", "KEY_DELETE");
    // Between the frontend and the group commands; only one of the two groups
    // shows at a time, so this line never does.
    file.AddItem(Kind::Separator).Visible(false);
    // The group commands are created visible like the frontend ones. Form_Resize then shows one
    // set by the current tab, and finds the items by these keys, so a renamed key has to change
    // there too.
    AddButton(file, "KEY_GROUP_NEW", "&New Group...", "KEY_NEW");
    AddButton(file, "KEY_GROUP_EDIT", "&Edit Group...\tReturn", "IMG_EDIT");
    AddButton(file, "KEY_GROUP_DELETE", "&Delete Group...\tDel", "KEY_DELETE");
    file.AddItem(Kind::Separator);
    AddButton(file, "KEY_FILE_EXIT", "E&xit");  // its shortcut text is added at load

    CommandBarItem& service = lxpMenu->AddItem(Kind::Button, "", "&Service");
    AddButton(service, "KEY_SERVICE_START", "&Start");
    AddButton(service, "KEY_SERVICE_STOP", "St&op");
    service.AddItem(Kind::Separator);
    // Added directly, as the menu form of AddButton makes plain buttons only.
    service.AddItem(Kind::Toggle, "KEY_SERVICE_AUTOSTART", "&Auto Start").Value("0");

    CommandBarItem& tools = lxpMenu->AddItem(Kind::Button, "", "&Tools");
    AddButton(tools, "KEY_TOOLS_DEPLOY", "&Deploy Client to Remote...");
    tools.AddItem(Kind::Separator);
    AddButton(tools, "KEY_TOOLS_OPTIONS", "&Options...");

    CommandBarItem& help = lxpMenu->AddItem(Kind::Button, "", "&Help");
    AddButton(help, "KEY_HELP_CONTENTS", "&Contents...");
    AddButton(help, "KEY_HELP_WEBSITE", "&Web Site...");
    help.AddItem(Kind::Separator);
    AddButton(help, "KEY_HELP_ABOUT", "&About...");

    // With the window as context object, Qt drops the connection when the window is destroyed, so
    // the lambda does not outlive the pointer it captures.
    connect(lxpMenu, &CommandBar::Click, this, [this](const std::string& key) { lxpMenu_Click(key); });
}

// Creates two labels without a caption, one for a message and one for a status, to be found by key
// when their texts are set.
void frmServerMain::BuildStatusBar() {
    lxpStatus->setObjectName("lxpStatus");
    AddImages(lxpStatus, {"KEY_GOOD", "KEY_ACTIVE", "KEY_UNKNOWN"});
    lxpStatus->BackColor(Qt::white);
    lxpStatus->AddItem(Kind::Label, "KEY_MESSAGE").ForeColor(palette().color(QPalette::ButtonText));
    // The disabled text colour sets the status apart from the message, which has the normal button
    // text colour.
    lxpStatus->AddItem(Kind::Label, "KEY_STATUS").ForeColor(palette().color(QPalette::Disabled, QPalette::Text));
    // Qt takes this height in pixels, unlike the item widths, which are in twips.
    lxpStatus->setMinimumHeight(StatusPanelPixels);
}

// Builds the task pane and its context menu. The pane follows the window's width, and FirstWidth
// measures its whole width, so longer captions or more buttons here can make the window open
// wider.
void frmServerMain::BuildFrontendsPane() {
    lxpFrontends->setObjectName("lxpFrontends");
    // IMG_LOCKED is used by no item at first, but UpdateLockIcon switches the lock item to it, so
    // it has to be in the set.
    AddImages(lxpFrontends, {"IMG_EXCLAMATION", "IMG_OPEN", "IMG_LOCKED", "IMG_UNLOCKED", "IMG_NEW", "IMG_EDIT",
                             "IMG_DELETE"});
    lxpFrontends->AddItem(Kind::Label, "", "Frontends:");
    AddButton(lxpFrontends, Kind::Button, "KEY_FRONTEND_DEPLOY", " Publish Frontend", "IMG_EXCLAMATION",
              "Publish a new version of this frontend");
    AddSpacer(lxpFrontends, SpacerTwips);
    AddButton(lxpFrontends, Kind::Button, "KEY_FRONTEND_OPEN_ACCESS", " Open In Access", "IMG_OPEN",
              "Open the frontend in Access");
    AddSpacer(lxpFrontends, SpacerTwips);
    // Starts unlocked; UpdateLock sets its value and UpdateLockIcon its image from then on.
    AddButton(lxpFrontends, Kind::Toggle, "KEY_FRONTEND_LOCK", " Lock Out ", "IMG_UNLOCKED",
              "Prevent new connections to this frontend");
    AddSpacer(lxpFrontends, SpacerTwips);
    AddButton(lxpFrontends, Kind::Button, "KEY_FRONTEND_NEW", " New Frontend ", "IMG_NEW", "Add a new frontend");
    AddButton(lxpFrontends, Kind::Button, "KEY_FRONTEND_EDIT", " Edit Deploy Settings ", "IMG_EDIT",
              "Modify existing frontend settings");
    AddButton(lxpFrontends, Kind::Button, "KEY_FRONTEND_DELETE", " Delete Frontend ", "IMG_DELETE",
              "Delete frontend settings and related releases from Tessaly");

    // A popup holder carries the entries of a context menu and is found by its key.
    CommandBarItem& popup = lxpFrontends->AddItem(Kind::PopupHolder, "KEY_CONTEXT_MENU");
    AddButton(popup, "KEY_FRONTEND_DEPLOY", "&Publish Frontend...", "IMG_EXCLAMATION");
    popup.AddItem(Kind::Separator);
    AddButton(popup, "KEY_FRONTEND_OPEN_ACCESS2", "&Open in Access", "IMG_OPEN");
    popup.AddItem(Kind::Separator);
    // The suffix 2 keeps this toggle apart from the pane's KEY_FRONTEND_LOCK, which UpdateLock
    // looks up on this same bar. The click handler receives the key with its suffix.
    CommandBarItem& lock = popup.AddItem(Kind::Toggle, "KEY_FRONTEND_LOCK2", "&Lock Out...");
    lock.ImageKey("IMG_UNLOCKED");
    lock.Value("0");
    popup.AddItem(Kind::Separator);
    AddButton(popup, "KEY_FRONTEND_EDIT2", "&Edit...", "IMG_EDIT");
    AddButton(popup, "KEY_FRONTEND_DELETE2", "&Delete..", "IMG_DELETE");

    connect(lxpFrontends, &CommandBar::Click, this, [this](const std::string& key) { lxpMenu_Click(key); });
}

// The strip above the versions and the current users: the items before
// "KEY_SEPARATOR" belong to the left list, the ones after it to the right.
void frmServerMain::BuildFrontendsPane2() {
    lxpFrontends2->setObjectName("lxpFrontends2");
    AddImages(lxpFrontends2, {"IMG_EDIT", "IMG_DELETE", "IMG_EXIT"});
    lxpFrontends2->AddItem(Kind::Label, "", "Releases:");
    AddButton(lxpFrontends2, Kind::Button, "KEY_FRONTEND_VERSION_EDIT", " Modify Release ", "IMG_EDIT",
              "Modify details about release");
    AddSpacer(lxpFrontends2, SpacerTwips);
    AddButton(lxpFrontends2, Kind::Toggle, "KEY_FRONTEND_VERSION_REVOKE", "Revoke Release", "IMG_DELETE",
              "Prevent release from being used");
    // splFrontendsBottom_LayoutChanged finds this gap by its key and sizes it to keep the right
    // part over the right list. With the splitter at pixel 300 and 200 pixels of visible items
    // before the gap, it becomes 300 - 200 - 1 = 99 pixels wide, and the left list may not go
    // below 202.
    lxpFrontends2->AddItem(Kind::FlexibleGap, "KEY_SEPARATOR");
    // These two have fixed widths and stand after the separator, so they do not count towards the
    // left list's least width.
    AddSpacer(lxpFrontends2, SpacerTwips);
    AddSpacer(lxpFrontends2, SeparatorGapTwips, Kind::Gap);
    lxpFrontends2->AddItem(Kind::Label, "", "Current Users:");
    AddButton(lxpFrontends2, Kind::Button, "KEY_FRONTEND_CLOSE", " Disconnect User(s)", "IMG_EXIT",
              "Notify the selected users of downtime and optionally force disconnection");

    // Each of the two lists below the strip has its own popup, hence the numbered keys. As above,
    // the entries' suffix 2 tells them from the strip's own buttons.
    CommandBarItem& versions = lxpFrontends2->AddItem(Kind::PopupHolder, "KEY_CONTEXT_MENU1");
    AddButton(versions, "KEY_FRONTEND_VERSION_EDIT2", "&Modify Release...", "IMG_EDIT");
    CommandBarItem& revoke = versions.AddItem(Kind::Toggle, "KEY_FRONTEND_VERSION_REVOKE2", "&Revoke Release...");
    revoke.ImageKey("IMG_DELETE");
    revoke.Value("0");
    CommandBarItem& users = lxpFrontends2->AddItem(Kind::PopupHolder, "KEY_CONTEXT_MENU2");
    AddButton(users, "KEY_FRONTEND_CLOSE2", "&Disconnect User(s)...", "IMG_EXIT");

    connect(lxpFrontends2, &CommandBar::Click, this, [this](const std::string& key) { lxpMenu_Click(key); });
}

// Uses the same keys as the File menu's group commands, but its clicks go to lxpGroups_Click. The
// layout gives this pane a fixed width, so added buttons or longer captions need a larger
// GroupsPaneWidth.
void frmServerMain::BuildGroupsPane() {
    lxpGroups->setObjectName("lxpGroups");
    AddImages(lxpGroups, {"IMG_NEW", "IMG_EDIT", "IMG_DELETE"});
    AddButton(lxpGroups, Kind::Button, "KEY_GROUP_NEW", " New Group ", "IMG_NEW", "Create a new group");
    AddButton(lxpGroups, Kind::Button, "KEY_GROUP_EDIT", " Edit Group ", "IMG_EDIT", "Modify an existing group");
    AddButton(lxpGroups, Kind::Button, "KEY_GROUP_DELETE", " Delete Group ", "IMG_DELETE", "Delete a group");
    connect(lxpGroups, &CommandBar::Click, this, [this](const std::string& key) { lxpGroups_Click(key); });
}

// "None" and "Domain" act as a pair of which one is pressed.
void frmServerMain::BuildGroupByItems(CommandBar* pane) {
    // Users and Workstations share these items and their keys; each pane holds its own copies and
    // reports to its own handler. Nothing here ties the two toggles together, so code that presses
    // one must release the other.
    pane->AddItem(Kind::Label, "", "Group By:");
    // Ungrouped is the starting state, so exactly one of the pair is pressed from the beginning.
    pane->AddItem(Kind::Toggle, "KEY_GROUP_NONE", "None").Value("1");
    AddSpacer(pane, GroupGapTwips, Kind::Gap);
    pane->AddItem(Kind::Toggle, "KEY_GROUP_DOMAIN", "Domain").Value("0");
    AddSpacer(pane, GroupGapTwips, Kind::Gap);
    AddSpacer(pane, SpacerTwips);
}

// Like the Groups pane, this one has a fixed width in the layout, UsersPaneWidth.
void frmServerMain::BuildUsersPane() {
    lxpUsers->setObjectName("lxpUsers");
    AddImages(lxpUsers, {"IMG_DELETE"});
    BuildGroupByItems(lxpUsers);
    AddButton(lxpUsers, Kind::Button, "KEY_USER_DELETE", " Delete User", "IMG_DELETE",
              "Remove this user details and related permissions");
    connect(lxpUsers, &CommandBar::Click, this, [this](const std::string& key) { lxpUsers_Click(key); });
}

// This pane follows the window's width, and its whole width counts in FirstWidth, like that of the
// Frontends pane.
void frmServerMain::BuildWorkstationsPane() {
    lxpWorkstations->setObjectName("lxpWorkstations");
    AddImages(lxpWorkstations, {"IMG_DELETE", "IMG_MAGNIFY", "IMG_CONN_METHOD"});
    BuildGroupByItems(lxpWorkstations);
    AddButton(lxpWorkstations, Kind::Button, "KEY_WORKSTATION_DELETE", " Delete Workstation ", "IMG_DELETE",
              "Remove this workstation details and related permissions");
    AddButton(lxpWorkstations, Kind::Button, "KEY_WORKSTATION_EDIT", " View Details ", "IMG_MAGNIFY",
              "View details about this workstation");
    AddButton(lxpWorkstations, Kind::Button, "KEY_WORKSTATION_CONN_METHOD", " Connect Method ", "IMG_CONN_METHOD", "");
    connect(lxpWorkstations, &CommandBar::Click, this,
            [this](const std::string& key) { lxpWorkstations_Click(key); });
}
