#pragma once
// "Change Connection Method": tells a connected workstation to find its server
// by itself or to always use a named one. The change goes out as two requests
// relayed by the service: SET_SERVER (the name, empty for automatic) and then
// FIND_SERVER_AGAIN.

#include <QDialog>

#include <cstdint>
#include <string>

#include "PanelWindowAccess.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class frmServerMainWorkstationConnMethod : public QDialog {
    Q_OBJECT
public:
    explicit frmServerMainWorkstationConnMethod(const PanelWindowAccess& window, QWidget* parent = nullptr);

    // True when the two requests were sent.
    static bool ShowModal(const PanelWindowAccess& window, int32_t WorkstationID, const std::string& ComputerName,
                          const std::string& CurrentMethod, QWidget* parent = nullptr);

    // Sets the dialog up for a workstation (what ShowModal does before showing it).
    void Prepare(int32_t WorkstationID, const std::string& ComputerName, const std::string& CurrentMethod);
    void cmdOK_Click();
    void UpdateEnabled();
    bool Result() const { return m_Result; }

    QLineEdit* txtWorkstationName = nullptr;
    QLineEdit* txtCurrent = nullptr;
    QRadioButton* optAutomatic = nullptr;
    QRadioButton* optManual = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* txtServerName = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ConfirmManualServer(const std::string& server) const;

    PanelWindowAccess m_window;
    int32_t m_WorkstationID = 0;
    std::string m_ComputerName;
    std::string m_CurrentMethod;
    bool m_Result = false;
};
