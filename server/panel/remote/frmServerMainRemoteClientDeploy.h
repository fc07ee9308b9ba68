#pragma once
// "Deploy Client to Remote Computer": the administrator picks workstations
// among the computers this machine knows and gives the login of an account
// that may become root on all of them (over ssh, through sudo unless it is
// root); "Deploy" then runs the progress dialog, after which this dialog
// stays open for another deployment. It opens only when every file of a
// client installation is found on this machine.

#include <QDialog>

#include <string>

#include "LongVector.h"
#include "StringVector.h"

class AddRemoveList;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class frmServerMainRemoteClientDeploy : public QDialog {
    Q_OBJECT
public:
    explicit frmServerMainRemoteClientDeploy(QWidget* parent = nullptr);
    ~frmServerMainRemoteClientDeploy() override;

    // Finds the client's files and shows the dialog modally; a file found
    // nowhere is named in a box instead. Returns when the dialog has closed.
    void ShowModal();
    // The folders searched for the client's files, each ending in "/": the
    // program's folder, its "Client/" and the system's program folder.
    StringVector ValidSourcePaths() const;
    // Searches these folders instead (a panel run from a build tree, tests).
    void UseSourcePaths(const StringVector& folders) { m_sourcePathsOverride = folders.Copy(); m_overridden = true; }
    void UpdateEnabled();

    const StringVector& SourceFiles() const { return m_SourceFiles; }
    const StringVector& Computers() const { return m_Computers; }
    AddRemoveList& ComputerList() const { return *arlComputers; }
    QLineEdit& UsernameBox() const { return *txtUsername; }
    QLineEdit& PasswordBox() const { return *txtPassword; }
    QPushButton& DeployButton() const { return *cmdDeploy; }
    QPushButton& CloseButton() const { return *cmdCancel; }
    QToolButton& HelpButton() const { return *cmdHelp; }

    // Finds each required file in the folders, in order; false (after the
    // box naming the first one missing) when one is found nowhere.
    bool FindSourceFiles();
    void Form_Load();
    void cmdDeploy_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void cmdCancel_Click();
    void cmdHelp_Click();
    void arlComputers_LookupIDs(LongVector& SelectedIDs, LongVector& AllIDs) const;
    void arlComputers_LookupName(int32_t id, std::string& DisplayName) const;

    QGroupBox* fraComputers = nullptr;
    AddRemoveList* arlComputers = nullptr;
    QGroupBox* fraAuthentication = nullptr;
    QLabel* lblAuthentication = nullptr;
    QLabel* lblUsername = nullptr;
    QLineEdit* txtUsername = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    QPushButton* cmdDeploy = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

    StringVector m_Computers;
    StringVector m_RequiredFiles;
    StringVector m_SourcePaths;
    StringVector m_SourceFiles;
    StringVector m_sourcePathsOverride;
    bool m_overridden = false;
};
