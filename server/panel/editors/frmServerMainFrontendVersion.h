#pragma once
// frmServerMainFrontendVersion: the modal dialog in which the administrator
// numbers and describes one version of a frontend (number, release notes,
// forced update, revoked) and picks the extra files of the source folder
// that travel with it. Publish mode (MakeReleased) hands the version back
// released and asks before a version becomes released; modify mode keeps the
// released flag as stored and lists a released version's recorded files
// read-only.
//
// The dialog never writes the database: ShowModal answers an edited copy of
// the version, and on OK replaces the given frontend's SourceFiles (in
// memory) by the checked files without the main database file. The caller
// validates, saves and copies.

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"
#include "clsToolTip.h"
#include "platform/jet/JetValue.h"

class HTMLEdit;
class HTMLEditToolbar;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class ServerMainFrontendFiles;

class frmServerMainFrontendVersion : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* GeneralHelpTopic = "frontend_versions.html#general";
    // What OK asks before a version is released.
    static constexpr const char* ReleaseQuestionTitle = "Confirm version release";
    static std::string ReleaseQuestion(const std::string& versionNumber, const std::string& frontendName) {
        return "You are about to release version " + versionNumber + " of " + frontendName +
               ".\r\n\r\nAre you sure you want to release this version now?";
    }
    static constexpr const char* ExtraFilesHelpTopic = "frontend_versions.html#extra_files";

    explicit frmServerMainFrontendVersion(QWidget* parent = nullptr);
    ~frmServerMainFrontendVersion() override;

    // Shows objVersion (left unchanged) of objFrontend; none when cancelled.
    std::optional<clsServerMainFrontendVersion> ShowModal(clsServerMainFrontend& objFrontend,
                                                          const clsServerMainFrontendVersion& objVersion,
                                                          bool MakeReleased);

    // Everything ShowModal does before the dialog shows (for a picture of it
    // shown without waiting). objFrontend must outlive the showing.
    void Prepare(clsServerMainFrontend& objFrontend, const clsServerMainFrontendVersion& objVersion,
                 bool MakeReleased);

    // The version the controls and the kept state describe.
    clsServerMainFrontendVersion Data() const;
    void Data(const clsServerMainFrontendVersion& NewValue);
    // The control that shows a field (txtFriendlyVersion), nullptr for others.
    QWidget* ControlByFieldName(const std::string& FieldName) const;
    // The multi-line tool tips, for the tests that read them.
    const clsToolTip& ToolTip() const { return *m_ToolTip; }

    QTabWidget* tabMain = nullptr;
    QLabel* lblFriendlyVersion = nullptr;
    QLineEdit* txtFriendlyVersion = nullptr;
    QLabel* lblFriendlyVersionExample = nullptr;
    QLabel* lblReleaseDate = nullptr;
    QLineEdit* txtReleaseDate = nullptr;
    QLabel* lblDescription = nullptr;
    HTMLEditToolbar* tbrDescription = nullptr;
    HTMLEdit* txtDescription = nullptr;
    QCheckBox* chkRequired = nullptr;
    QCheckBox* chkRevoked = nullptr;
    ServerMainFrontendFiles* lstFiles = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    QWidget* BuildGeneralPage();
    void Form_Load();
    // True when the key was dealt with (the focused control does not see it).
    bool Form_KeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool CheckInput();
    void cmdOK_Click();
    void cmdHelp_Click();
    void tabMain_Click();
    void lstFiles_KeyDown(int KeyCode, int Shift);
    void lstFiles_MoveFocus(bool Backwards);
    void FocusChanged(QWidget* now);
    void SetMultilineTooltip(QWidget* control);

    std::unique_ptr<clsToolTip> m_ToolTip;
    bool m_OK = false;
    clsServerMainFrontend* m_Frontend = nullptr;
    clsServerMainFrontendVersion m_GivenVersion;
    int32_t m_FrontendID = 0;
    int32_t m_FrontendVersionID = 0;
    std::string m_VersionNotes;
    Jet::Date m_CommitDate;
    bool m_Released = false;
    bool m_FirstActivate = true;
    // The application's focus signal, cut first when the dialog goes: the
    // children it deletes move the focus while their buttons are already gone.
    QMetaObject::Connection m_FocusWatch;
};
