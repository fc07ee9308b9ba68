#pragma once
// frmServerMainGroup, "Add/Remove Group": creates or edits a group of the
// repository. A group either lists its own users and workstations, or is
// bound to one of the machine's groups by name (its members are then the
// system group's; the lists keep their entries, disabled, and are saved
// all the same).
//
// OK validates, asks for confirmation (membership changes apply at once) and
// writes the group row and all its member rows in one transaction of the
// repository's database; the activity-log entry and the notice to the
// service are the caller's. A name another group has is refused by the
// database's unique index and said so, with nothing written.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "LongVector.h"
#include "MemberNames.h"

namespace Jet {
class Recordset;
}
class AddRemoveList;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class frmServerMainGroup : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* HelpTopic = "groups.html";

    explicit frmServerMainGroup(QWidget* parent = nullptr);
    ~frmServerMainGroup() override;

    // rsGroup: an updatable recordset over Groups of the repository's own
    // connection (Globals::Database), on the group's row when editing. Answers
    // the saved group's GroupID, 0 when nothing was saved.
    int32_t ShowModal(std::shared_ptr<Jet::Recordset> rsGroup, bool IsAdd);
    // ShowModal's steps before the dialog shows: loads the lists and fills
    // the controls with the group. Failures are raised.
    void Prepare(std::shared_ptr<Jet::Recordset> rsGroup, bool IsAdd);

    QLineEdit* txtName = nullptr;
    QLineEdit* txtDescription = nullptr;
    QRadioButton* optGroupQAV = nullptr;
    QRadioButton* optGroupNT = nullptr;
    QComboBox* cmbWindowsGroup = nullptr;
    QGroupBox* fraUsers = nullptr;
    QGroupBox* fraWorkstations = nullptr;
    AddRemoveList* arlUsers = nullptr;
    AddRemoveList* arlWorkstations = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void ConnectControls();
    void Form_Load();
    void LoadGroup();
    void SelectNTGroup(const std::string& name);
    void UpdateUI();
    void optGroupQAV_Click();
    void optGroupNT_Click();
    void cmbWindowsGroup_Click();
    // The name follows the chosen system group until the administrator types one.
    void FollowAutoName(const std::string& name);
    void arlKeyDown(int KeyCode, int Shift, const char* source);
    void cmdOK_Click();
    // Steps 4 to 9 of OK: the rows in one transaction; raises on failure.
    int32_t SaveGroup();
    void cmdHelp_Click();

    std::shared_ptr<Jet::Recordset> m_rsGroup;
    bool m_IsAdd = false;
    int32_t m_GroupID = 0;
    MemberNames m_userNames;
    MemberNames m_workstationNames;
    LongVector m_UserIDs;
    LongVector m_WorkstationIDs;
    std::string m_AutoName;
};
