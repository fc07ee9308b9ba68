#pragma once
// "Disconnect User(s)": asks the workstations running the selected instances
// of a frontend to close them after a warning countdown. One CLOSE_FRONTEND
// request per instance goes to the service, which relays it; the message is
// kept as the frontend's close message for the next time.

#include <QDialog>

#include <cstdint>
#include <string>

#include "PanelWindowAccess.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;
class HTMLEdit;
class HTMLEditToolbar;

class frmServerMainFrontendClose : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* InitialMessage =
        "<B>Warning!</B> \r\n<P>This application needs to be closed urgently to perform important maintenance on "
        "the database. \r\n<P>Please close the application immediately otherwise the application will close "
        "automatically. \r\n<P>Thank you.</P>";

    // Loads the selected frontend's stored message (Form_Load).
    explicit frmServerMainFrontendClose(const PanelWindowAccess& window, QWidget* parent = nullptr);

    // Opens the dialog for the main window's selection; the dialog does the rest.
    static void ShowModal(const PanelWindowAccess& window, QWidget* parent = nullptr);

    // The duration the combo shows, in seconds: 0 for an immediate close, a
    // negative value for a text that is not a duration.
    int32_t WarningDurationAsSeconds() const;
    static int32_t DurationAsSeconds(const std::string& text);
    void cmdOK_Click();
    // How many requests the last OK handed to the link.
    int32_t SentCount() const { return m_sent; }

    QComboBox* cmbWarningDuration = nullptr;
    QCheckBox* chkAllowCancel = nullptr;
    HTMLEdit* txtMessage = nullptr;
    HTMLEditToolbar* HTMLEditToolbar1 = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

private:
    void BuildControls();
    void LoadMessage();
    void DurationChanged();
    bool CheckInput(int32_t seconds, const std::string& message) const;
    int32_t SendCloseRequests();
    void StoreMessage(const std::string& message) const;
    static std::string Summary(int32_t count, int32_t seconds);

    PanelWindowAccess m_window;
    int32_t m_frontendID = 0;
    int32_t m_sent = 0;
};
