#pragma once
// The progress dialog of a client deployment ("Deploying Access
// Tessaly..."): its first showing starts the run (RemoteClientDeployment)
// over the chosen computers, whose steps appear as time-stamped lines in the
// log box and in the text log. While the run lasts its button reads
// "Cancel" and asks before it cancels; closing the window asks the same. Once
// the run has ended the button reads "Close" and closes the dialog.
//
// Owns the run for the length of the dialog.

#include <QDialog>

#include <memory>
#include <string>

#include "DeploymentHost.h"
#include "MinSize.h"
#include "RemoteClientDeployment.h"
#include "StringVector.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class frmServerMainRemoteClientDeployProgess : public QDialog, private DeploymentHost {
    Q_OBJECT
public:
    explicit frmServerMainRemoteClientDeployProgess(QWidget* parent = nullptr);
    ~frmServerMainRemoteClientDeployProgess() override;

    // Deploys the files to the computers with the login, showing the dialog
    // modally; returns when it has been closed.
    void ShowModal(const StringVector& vecSourceFilePaths, const StringVector& vecComputerNames,
                   const std::string& Username, const std::string& Password);

    QLabel& MessageLabel() const { return *lblMessage; }
    QPlainTextEdit& LogBox() const { return *txtLog; }
    QPushButton& CancelButton() const { return *cmdCancel; }
    // The run while the dialog lives; nullptr before ShowModal.
    const RemoteClientDeployment* Run() const { return m_run.get(); }
    bool Done() const { return m_Done; }

    // Escape acts as the button.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void Form_Activate();
    void DoIt();
    void AddLog(const std::string& text) override;
    void KeepResponsive() override;
    void cmdCancel_Click();
    void Form_Resize();

    QLabel* lblMessage = nullptr;
    QPlainTextEdit* txtLog = nullptr;
    QPushButton* cmdCancel = nullptr;
    MinSize m_minSize;
    std::unique_ptr<RemoteClientDeployment> m_run;
    bool m_FirstActivate = false;
    bool m_Done = false;
    qint64 m_lastResponse = 0;
};
