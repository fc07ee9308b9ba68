/*
 * Edits one group row and its memberships in a modal dialog, with Prepare filling the controls
 * before exec and SaveGroup writing everything back when OK is confirmed. The constructor builds
 * and connects the controls once, and Prepare then loads names, Windows groups and, when editing,
 * the stored row. The two radio buttons decide the mode: UpdateUI reads optGroupNT to enable
 * either the combo box or the two member lists, so it must run after each change of mode. The
 * member lists pull their contents through callbacks onto the name tables and ID vectors kept
 * here. m_GroupID carries the result out and stays 0 unless a save succeeded.
 */
#include "frmServerMainGroup.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "AddRemoveList.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "HTMLHelpModule.h"
#include "NTSecurityModule.h"
#include "UtilKeys.h"
#include "UtilMessage.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"
#include "platform/jet/Recordset.h"

namespace {
// Upper limit that LineBox sets on both text boxes; typing or pasting beyond 255 characters is cut
// off by the box itself, so SaveGroup does not check lengths again.
constexpr int MaxLineLength = 255;
constexpr int32_t WorkstationIcons = 2;

// UTF-8 bytes, the same encoding QString::fromStdString reads back, so a name compared with
// m_AutoName matches exactly when the visible text does.
std::string TextOf(const QLineEdit* box) { return box->text().toStdString(); }

QLineEdit* LineBox(QWidget* parent, const char* name, const char* tip) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(MaxLineLength);
    box->setToolTip(tip);
    return box;
}

std::string ConfirmationText() {
    return "Changes to group membership takes effect immediately.\r\n\r\n"
           "Are you sure you want to apply these permission changes now?";
}
}  // namespace

frmServerMainGroup::frmServerMainGroup(QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerMainGroup");
    setWindowTitle("Add/Remove Group");
    BuildControls();
    ConnectControls();
}

frmServerMainGroup::~frmServerMainGroup() = default;

void frmServerMainGroup::BuildControls() {
    auto* grid = new QGridLayout(this);
    auto* lblName = new QLabel("Group Name:", this);
    txtName = LineBox(this, "txtName", "An unique name for this Access Tessaly group.");
    lblName->setBuddy(txtName);
    auto* lblDescription = new QLabel("Description:", this);
    txtDescription =
        LineBox(this, "txtDescription", "Description of this group. This is only visible to the administrator.");
    lblDescription->setBuddy(txtDescription);
    grid->addWidget(lblName, 0, 0);
    grid->addWidget(txtName, 0, 1);
    grid->addWidget(lblDescription, 1, 0);
    grid->addWidget(txtDescription, 1, 1);

    // Both radio buttons have the dialog as parent, which makes them mutually exclusive: checking
    // one unchecks the other, and reading optGroupNT alone is enough to know the mode. This one
    // starts checked, so a new group begins with its own member lists.
    optGroupQAV = new QRadioButton("Access Tessaly Group:", this);
    optGroupQAV->setObjectName("optGroupQAV");
    optGroupQAV->setToolTip("Manage this group's membership manually.");
    optGroupQAV->setChecked(true);
    fraUsers = new QGroupBox("Users", this);
    arlUsers = new AddRemoveList(fraUsers);
    arlUsers->setObjectName("arlUsers");
    (new QVBoxLayout(fraUsers))->addWidget(arlUsers);
    fraWorkstations = new QGroupBox("Workstations", this);
    arlWorkstations = new AddRemoveList(fraWorkstations);
    arlWorkstations->setObjectName("arlWorkstations");
    arlWorkstations->IconType(WorkstationIcons);
    (new QVBoxLayout(fraWorkstations))->addWidget(arlWorkstations);
    auto* members = new QHBoxLayout();
    members->addWidget(fraUsers);
    members->addWidget(fraWorkstations);
    grid->addWidget(optGroupQAV, 2, 0, 1, 2);
    grid->addLayout(members, 3, 0, 1, 2);

    optGroupNT = new QRadioButton("Windows Group:", this);
    optGroupNT->setObjectName("optGroupNT");
    optGroupNT->setToolTip(
        "Use an existing Windows domain to manage frontend permission. (Recommended for NT domains)");
    cmbWindowsGroup = new QComboBox(this);
    cmbWindowsGroup->setObjectName("cmbWindowsGroup");
    grid->addWidget(optGroupNT, 4, 0);
    grid->addWidget(cmbWindowsGroup, 4, 1);

    cmdHelp = new QToolButton(this);
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setText("?");  // as the Options dialog: the style's help icon is missing from most themes
    cmdHelp->setToolTip("Show Help");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    // Enter in a text box presses OK, which still passes through the checks and the confirmation
    // in cmdOK_Click.
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    grid->addLayout(buttons, 5, 0, 1, 2);
    grid->setRowStretch(3, 1);
    resize(560, 420);
}

void frmServerMainGroup::ConnectControls() {
    // The clicked signal comes from the user and not from setChecked, so LoadGroup can select a
    // mode without running the click handlers; it has to call UpdateUI itself.
    connect(optGroupQAV, &QRadioButton::clicked, this, [this] { optGroupQAV_Click(); });
    connect(optGroupNT, &QRadioButton::clicked, this, [this] { optGroupNT_Click(); });
    // The activated signal is likewise sent only for a user's choice. Setting the index from
    // Form_Load or SelectNTGroup therefore leaves the group name alone.
    connect(cmbWindowsGroup, &QComboBox::activated, this, [this] { cmbWindowsGroup_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(cmdHelp, &QToolButton::clicked, this, [this] { cmdHelp_Click(); });

    // The callbacks read the members at the time of the call, so m_UserIDs and m_userNames must be
    // filled before the list is refreshed. They append to the vectors passed in: the chosen IDs to
    // the first, the IDs of all known users to the second.
    arlUsers->LookupIDs = [this](LongVector& selected, LongVector& all) {
        selected.Append(m_UserIDs);
        all.Append(m_userNames.AllIDs());
    };
    arlUsers->LookupName = [this](int32_t id, std::string& name) { m_userNames.Lookup(id, name); };
    arlWorkstations->LookupIDs = [this](LongVector& selected, LongVector& all) {
        selected.Append(m_WorkstationIDs);
        all.Append(m_workstationNames.AllIDs());
    };
    arlWorkstations->LookupName = [this](int32_t id, std::string& name) { m_workstationNames.Lookup(id, name); };
    connect(arlUsers, &AddRemoveList::KeyDown, this,
            [this](int key, int shift) { arlKeyDown(key, shift, "frmServerMainGroup.arlUsers_KeyDown"); });
    connect(arlWorkstations, &AddRemoveList::KeyDown, this,
            [this](int key, int shift) { arlKeyDown(key, shift, "frmServerMainGroup.arlWorkstations_KeyDown"); });
    // Moving focus backwards goes from the workstations to the users, and from the users to the
    // name box.
    connect(arlUsers, &AddRemoveList::FocusPrevious, this, [this] { txtName->setFocus(Qt::BacktabFocusReason); });
    connect(arlWorkstations, &AddRemoveList::FocusPrevious, this,
            [this] { arlUsers->setFocus(Qt::BacktabFocusReason); });
}

// An exception from Prepare is reported here and the dialog is not shown. The result of exec is
// not needed: cancelling leaves m_GroupID at the 0 set by Prepare, and only a completed SaveGroup
// changes it.
int32_t frmServerMainGroup::ShowModal(std::shared_ptr<Jet::Recordset> rsGroup, bool IsAdd) {
    try {
        Prepare(std::move(rsGroup), IsAdd);
        exec();
    } catch (...) {
        Globals::HandleError("frmServerMainGroup.ShowModal");
    }
    // Gives up this dialog's share of the recordset on every path, including after an error.
    m_rsGroup.reset();
    return m_GroupID;
}

void frmServerMainGroup::Prepare(std::shared_ptr<Jet::Recordset> rsGroup, bool IsAdd) {
    m_rsGroup = std::move(rsGroup);
    m_IsAdd = IsAdd;
    m_GroupID = 0;
    // With no remembered automatic name, the stored name of an edited group counts as typed and
    // FollowAutoName will not replace it.
    m_AutoName.clear();
    Form_Load();
    if (!m_IsAdd) LoadGroup();
}

void frmServerMainGroup::Form_Load() {
    m_userNames = MemberNames::Users();
    m_workstationNames = MemberNames::Workstations();
    const StringVector groups = NTSecurityModule::GetNTGroupNames();
    for (int32_t i = 0; i < groups.Count(); ++i) cmbWindowsGroup->addItem(QString::fromStdString(groups.Item(i)));
    // Adding the first item to an empty combo box selects it. Without this reset the first Windows
    // group would look chosen, and the check for a missing choice in cmdOK_Click would let it
    // through.
    cmbWindowsGroup->setCurrentIndex(-1);
    m_UserIDs.Clear();
    m_WorkstationIDs.Clear();
    UpdateUI();
}

void frmServerMainGroup::LoadGroup() {
    txtName->setText(QString::fromStdString(Jet::ToText(m_rsGroup->Field("GroupName"))));
    txtDescription->setText(QString::fromStdString(Jet::ToText(m_rsGroup->Field("GroupDescription"))));
    const Jet::Value windowsGroup = m_rsGroup->Field("WindowsGroupName");
    // Null in WindowsGroupName marks a group with its own members; any other value means Windows
    // mode. SaveGroup writes the field by the same rule.
    if (!Jet::IsNull(windowsGroup)) {
        optGroupNT->setChecked(true);
        UpdateUI();
        SelectNTGroup(Jet::ToText(windowsGroup));
    }
    const Jet::Params id{Jet::ToLong(m_rsGroup->Field("GroupID"))};
    // Fill the vector first and refresh afterwards, since the list gets its selection from
    // m_UserIDs through LookupIDs. The workstations below follow the same order.
    m_UserIDs.Clear();
    for (int32_t user : Globals::GetRecordsetAsLongVector("SELECT UserID FROM GroupUsers WHERE GroupID = ?", id))
        m_UserIDs.Add(user);
    arlUsers->Refresh();
    m_WorkstationIDs.Clear();
    for (int32_t workstation :
         Globals::GetRecordsetAsLongVector("SELECT WorkstationID FROM GroupWorkstations WHERE GroupID = ?", id))
        m_WorkstationIDs.Add(workstation);
    arlWorkstations->Refresh();
}

// Exact and case-sensitive: a system group renamed in another case is another group.
void frmServerMainGroup::SelectNTGroup(const std::string& name) {
    // findText answers -1 when the stored group is no longer in the list, which leaves the combo
    // box without a choice; OK then refuses to save until one is picked.
    cmbWindowsGroup->setCurrentIndex(
        cmbWindowsGroup->findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void frmServerMainGroup::UpdateUI() {
    const bool nt = optGroupNT->isChecked();
    cmbWindowsGroup->setEnabled(nt);
    arlUsers->Enabled(!nt);
    arlWorkstations->Enabled(!nt);
}

void frmServerMainGroup::FollowAutoName(const std::string& name) {
    // Only an empty box or a name set here before is replaced. Example: choosing "Sales" fills an
    // empty box with "Sales"; choosing "Staff" next changes it to "Staff"; once "Staff 2" is typed
    // it differs from m_AutoName, and later choices leave it alone.
    if (!txtName->text().isEmpty() && TextOf(txtName) != m_AutoName) return;
    txtName->setText(QString::fromStdString(name));
    m_AutoName = name;
}

void frmServerMainGroup::optGroupNT_Click() {
    try {
        UpdateUI();
        FollowAutoName(cmbWindowsGroup->currentText().toStdString());
    } catch (...) {
        Globals::HandleError("frmServerMainGroup.optGroupNT_Click");
    }
}

void frmServerMainGroup::optGroupQAV_Click() {
    try {
        UpdateUI();
        // Takes back a name that came from a Windows group and has not been edited; a typed name
        // stays.
        FollowAutoName("");
    } catch (...) {
        Globals::HandleError("frmServerMainGroup.optGroupQAV_Click");
    }
}

void frmServerMainGroup::cmbWindowsGroup_Click() { FollowAutoName(cmbWindowsGroup->currentText().toStdString()); }

void frmServerMainGroup::arlKeyDown(int KeyCode, int Shift, const char* source) {
    try {
        // Closes the dialog for Escape pressed in a member list, which reports its keys by signal.
        // Source names the list's handler in an error report.
        if (KeyCode == Util::KeyEscape && Shift == 0) reject();
    } catch (...) {
        Globals::HandleError(source);
    }
}

void frmServerMainGroup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        cmdHelp->setFocus();
        cmdHelp_Click();
        return;
    }
    // All other keys go to QDialog, which handles Enter and Escape.
    QDialog::keyPressEvent(event);
}

void frmServerMainGroup::cmdHelp_Click() { HTMLHelpModule::ShowHelpContents(HelpTopic); }

void frmServerMainGroup::cmdOK_Click() {
    using namespace Globals::MsgBoxStyle;
    if (txtName->text().isEmpty()) {
        Globals::MsgBox("You need to specify the name of the group.", Critical);
        return;
    }
    // Index -1 means no choice. Stopping here keeps an empty group name out of WindowsGroupName,
    // where LoadGroup would take it for Windows mode.
    if (optGroupNT->isChecked() && cmbWindowsGroup->currentIndex() < 0) {
        Globals::MsgBox("Please select the Windows group to be associated with this Access Tessaly group.", Critical);
        cmbWindowsGroup->setFocus();
        return;
    }
    // Asked after the checks and before anything is written; any answer but Yes returns to the
    // open dialog.
    if (Globals::MsgBox(ConfirmationText(), YesNo | Exclamation, "Permissions changed") !=
        Globals::MsgBoxAnswer::Yes)
        return;
    try {
        // SaveGroup either returns after its commit or throws, so m_GroupID is not touched by a
        // failed save and the dialog stays open for another try.
        m_GroupID = SaveGroup();
        accept();
    } catch (const Jet::Error& error) {
        if (error.Number() != Jet::Err::DuplicateKey) {
            Globals::HandleError("frmServerMainGroup.cmdOK_Click");
            return;
        }
        Globals::MsgBox("The group name you specified already exists.", Critical);
        txtName->setFocus();
    } catch (...) {
        Globals::HandleError("frmServerMainGroup.cmdOK_Click");
    }
}

int32_t frmServerMainGroup::SaveGroup() {
    Jet::Database& db = *Globals::Database();
    // Begun outside the try block, so a failure to start the transaction does not lead to a
    // rollback.
    db.BeginTrans();
    try {
        if (m_IsAdd) m_rsGroup->AddNew();
        else m_rsGroup->Edit();
        // Read between AddNew or Edit and Update, while the row is current in the edit buffer. For
        // a new group this relies on Jet assigning the ID at AddNew; after Update the recordset
        // need not stand on the new row.
        const auto id = static_cast<int32_t>(Jet::ToLong(m_rsGroup->Field("GroupID")));
        m_rsGroup->SetField("GroupName", TextOf(txtName));
        m_rsGroup->SetField("GroupDescription", Util::NullIfEmpty(TextOf(txtDescription)));
        m_rsGroup->SetField("WindowsGroupName", optGroupNT->isChecked()
                                                    ? Jet::Value(cmbWindowsGroup->currentText().toStdString())
                                                    : Jet::Value(Jet::Null{}));
        // The group row goes in before its member rows, which refer to it by GroupID.
        m_rsGroup->Update();
        const Jet::Params groupID{int64_t{id}};
        // Members are replaced, not compared. With users 3 and 5 stored and 5 and 8 selected, both
        // old rows are deleted, then 5 and 8 are inserted. An empty selection leaves no rows.
        Globals::ExecuteSQL("DELETE FROM GroupUsers WHERE GroupID = ?", groupID);
        m_UserIDs = arlUsers->SelectedIDs();
        for (int32_t i = 0; i < m_UserIDs.Count(); ++i)
            Globals::ExecuteSQL("INSERT INTO GroupUsers (GroupID, UserID) VALUES (?, ?)",
                                {int64_t{id}, int64_t{m_UserIDs.Item(i)}});
        Globals::ExecuteSQL("DELETE FROM GroupWorkstations WHERE GroupID = ?", groupID);
        m_WorkstationIDs = arlWorkstations->SelectedIDs();
        for (int32_t i = 0; i < m_WorkstationIDs.Count(); ++i)
            Globals::ExecuteSQL("INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (?, ?)",
                                {int64_t{id}, int64_t{m_WorkstationIDs.Item(i)}});
        db.CommitTrans();
        return id;
    } catch (...) {
        try {
            // A duplicate name can fail in Update with the edit still pending, so that edit is
            // dropped before the rollback.
            if (m_rsGroup->GetEditMode() != Jet::EditMode::None) m_rsGroup->CancelUpdate();
        } catch (...) {
        }
        try {
            db.Rollback();
        } catch (...) {
        }
        // The cleanup steps swallow their own errors so that this rethrows the first one, whose
        // number cmdOK_Click needs to recognise a duplicate name.
        throw;
    }
}
