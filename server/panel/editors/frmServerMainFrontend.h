#pragma once
// frmServerMainFrontend: registers a new frontend or edits one. Five tabs
// (General, Paths, Permissions, Notes, Advanced) show the fields of a
// frontend record; OK checks the record, asks before permissions change,
// and saves the row with its permission rows in one transaction, logs the
// change and has the caller tell the service.
//
// The releases, the lock-out and the extra files have no control here: they
// are read again from the database inside OK's transaction and saved as
// stored, so what another panel revoked, forced, released or locked out
// while this dialog was open stands (and a box says so). A frontend that
// another panel deleted meanwhile is added again under a new id, without
// releases.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LongVector.h"
#include "MemberNames.h"
#include "StringVector.h"
#include "clsServerMainFrontend.h"

namespace Jet {
class Recordset;
}
class AddRemoveList;
class BrowseForFile;
class BrowseForFolder;
class HTMLEdit;
class HTMLEditToolbar;
class LongVectorList;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class clsToolTip;

class frmServerMainFrontend : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* SourceDialogTitle =
        "Select Source Access Database Frontend File (*.mdb, *.mde, *.adp, *.ade)";
    static constexpr const char* SourceFilter =
        "Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade)|*.mdb;*.mde;*.adp;*.ade|All Files (*.*)|*.*";
    static constexpr const char* ChangedElsewhereText =
        "Another control panel changed this frontend's releases or lock-out while you were editing it. "
        "Those changes were kept.";

    explicit frmServerMainFrontend(QWidget* parent = nullptr);
    ~frmServerMainFrontend() override;

    // Told after a save with the saved FrontendID (the main window notifies
    // the service and selects the frontend).
    std::function<void(int32_t FrontendID)> FrontendUpdated;

    // rs: a recordset over Frontends on the repository's own connection, on
    // the row to edit (unused for a new one). A new frontend first asks for
    // its source file (the dialog owned by the parent). Answers the saved
    // FrontendID, 0 when nothing was saved.
    int32_t ShowModal(std::shared_ptr<Jet::Recordset> rs, bool IsAdd);
    // ShowModal's steps before the dialog shows; false when the source file
    // of a new frontend was not chosen.
    bool Prepare(std::shared_ptr<Jet::Recordset> rs, bool IsAdd);

    clsServerMainFrontend Data() const;
    void Data(const clsServerMainFrontend& NewValue);
    bool AnyPermissionsChanged() const;
    // The control that shows a field named by the record's checks; none for others.
    QWidget* ControlByFieldName(const std::string& FieldName) const;
    void UpdateEnabled();
    // The help topic of a tab.
    static std::string HelpTopic(int tab);

    QTabWidget* tabMain = nullptr;
    QLineEdit* txtName = nullptr;
    QCheckBox* chkDesktopIcon = nullptr;
    QLineEdit* txtDesktopIconName = nullptr;
    QCheckBox* chkMenuIcon = nullptr;
    QLineEdit* txtMenuIconName = nullptr;
    QLabel* lblIconFile = nullptr;
    BrowseForFile* txtIconFile = nullptr;
    QLabel* picIconPreview = nullptr;
    QLabel* lblStandardIcon = nullptr;  // says the preview shows the standard icon
    BrowseForFolder* txtSourcePath = nullptr;
    BrowseForFile* txtSourceFilename = nullptr;
    BrowseForFile* txtMDWFile = nullptr;
    QLineEdit* txtAdminUsername = nullptr;
    QLineEdit* txtAdminPassword = nullptr;
    std::vector<QRadioButton*> optDestinationLocation;  // [1] to [3]; [0] is none
    QLineEdit* txtCustomDestinationLocation = nullptr;
    AddRemoveList* arlGroups = nullptr;
    AddRemoveList* arlUsers = nullptr;
    AddRemoveList* arlWorkstations = nullptr;
    QPlainTextEdit* txtDescription = nullptr;
    QPlainTextEdit* txtNotes = nullptr;
    HTMLEdit* txtUnavailableMessage = nullptr;
    HTMLEditToolbar* tbrUnavailableMessage = nullptr;
    QCheckBox* chkOnDemandUpdate = nullptr;
    LongVectorList* lstAccessVersions = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class IconPreview;

    void BuildControls();
    QWidget* BuildGeneralTab();
    QWidget* BuildPathsTab();
    QWidget* BuildPermissionsTab();
    QWidget* BuildNotesTab();
    QWidget* BuildAdvancedTab();
    void ConnectControls();
    void ConnectList(AddRemoveList* list, const LongVector& loaded, const MemberNames& names);
    void Form_Load();
    bool AskForSourceFile();
    void txtName_Change();
    void txtSourceFilename_Change();
    void txtSourcePath_Change();
    void txtIconFile_Change();
    void ShowIconPicture();
    void SetAccessVersionsEnabled(bool UncheckDisabled);
    void ShowEveryAccessVersion();
    void SetMultilineTooltip(QWidget* control, const std::string& text);
    bool CheckInput();
    void cmdOK_Click();
    // OK's transaction; raises on failure. Answers whether another panel's
    // changes to the fields without a control were found and kept.
    bool SaveFrontend(clsServerMainFrontend& fe);
    bool StoredFieldsDiffer(const clsServerMainFrontend& stored) const;
    void cmdHelp_Click();

    std::shared_ptr<Jet::Recordset> m_rsFrontends;
    bool m_OK = false;
    bool m_IsAdd = false;
    int32_t m_FrontendID = 0;
    int32_t m_SavedFrontendID = 0;
    bool m_CompileFrontend = false;
    LongVector m_CompileFrontendVersions;
    bool m_Unavailable = false;
    std::vector<clsServerMainFrontendVersion> m_Versions;
    StringVector m_KeptSourceFiles;
    LongVector m_LoadedGroups, m_LoadedUsers, m_LoadedWorkstations;
    MemberNames m_groupNames, m_userNames, m_workstationNames;
    std::string m_LastName;
    std::string m_IconFilename;
    std::unique_ptr<clsToolTip> m_ToolTip;
    bool m_loading = false;
};
