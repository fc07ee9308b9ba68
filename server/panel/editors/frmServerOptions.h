#pragma once
// frmServerOptions ("Options"): the control panel's settings. Tab "General"
// shows where the repository lies and takes another folder, applied on OK
// (RepositoryRelocation moves, uses or creates the repository there); tab
// "Windows Service" installs, removes, starts and stops this machine's server
// service and sets whether it starts with the machine. The service buttons
// act at once; OK applies the folder and then the start type.
//
// The dialog keeps no data of its own: the folder comes from the setting
// "Repository Path", the service's state and start type from ServiceControl
// each time they are shown (every second while the dialog is open).

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "RepositoryRelocationHost.h"

class BrowseForFolder;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class RepositoryRelocation;

class frmServerOptions : public QDialog, private RepositoryRelocationHost {
    Q_OBJECT
public:
    static constexpr int32_t ServiceTimerIntervalMs = 1000;
    static constexpr const char* GeneralHelpTopic = "using.html#repository_location";
    static constexpr const char* ServiceHelpTopic = "using.html#windows_service";

    explicit frmServerOptions(QWidget* parent = nullptr);
    ~frmServerOptions() override;

    // The main window's hold on the database (its CloseDB and OpenDB); the
    // window that shows the dialog sets them.
    std::function<void()> ReleaseWindowDatabase;
    std::function<void()> ReopenWindowDatabase;
    // The choice dialog (frmServerRepositoryChange::ShowModal); a seam for tests.
    std::function<int32_t(const std::string& oldPath, const std::string& newPath)> AskRepositoryChoice;
    // Called as each step of a change begins; a seam for tests.
    std::function<void(const std::string& step)> BeforeRelocationStep;

    // The three paragraphs of the "General" tab.
    static std::string RepositoryDescription();

    void LoadServiceSettings();
    void UpdateServiceStatus();
    // True when the dialog may close: the folder is unchanged or the change is complete.
    bool ApplyRepositoryLocation();
    // The relocation this dialog runs (its seams: file system rule, service operations).
    RepositoryRelocation& Relocation() { return *m_relocation; }

    void cmdInstall_Click();
    void cmdRemove_Click();
    void cmdStart_Click();
    void cmdStop_Click();
    void cmdHelp_Click();
    void cmdOK_Click();
    void cmdCancel_Click();
    void tmrNTService_Timer();

    QTabWidget* tabMain = nullptr;
    QLabel* lblRepositoryPath = nullptr;
    BrowseForFolder* txtRepositoryPath = nullptr;
    QLabel* lblRepositoryDescription = nullptr;
    QGroupBox* fraService = nullptr;
    QPushButton* cmdInstall = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
    QLabel* lblStartupMode = nullptr;
    QComboBox* cmbStartupMode = nullptr;
    QTimer* tmrNTService = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildGeneralTab(QWidget* page);
    void BuildServiceTab(QWidget* page);
    void Form_Load();
    bool Form_KeyDown(QKeyEvent& event);
    void tabMain_Click();
    // A service button: its log line, the operation, the message on failure.
    void RunServiceButton(const char* logLine, const std::function<int32_t()>& operation, const char* failureText,
                          const char* procName);

    // RepositoryRelocationHost
    void ReleaseDatabase() override;
    void ReopenDatabase() override;
    bool CopyRepository(const std::string& from, const std::string& to, std::vector<CopiedFile>& copied,
                        std::string& error) override;
    bool ConfirmDeleteOldRepository(const std::string& oldPath) override;
    void BeforeStep(const std::string& step) override;

    std::unique_ptr<RepositoryRelocation> m_relocation;
};
