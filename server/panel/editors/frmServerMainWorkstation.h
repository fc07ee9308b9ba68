#pragma once
// "Workstation Details": what the repository knows of one workstation and how
// it is connected now. It changes nothing.

#include <QDialog>

#include <cstdint>
#include <string>

#include "PanelWindowAccess.h"

class QLineEdit;
class QPushButton;
class QToolButton;

class frmServerMainWorkstation : public QDialog {
    Q_OBJECT
public:
    explicit frmServerMainWorkstation(const PanelWindowAccess& window, QWidget* parent = nullptr);

    // Fills the dialog for the workstation and shows it modally; a workstation
    // that is not in the repository is reported and no dialog is shown.
    static void ShowModal(const PanelWindowAccess& window, int32_t WorkstationID, QWidget* parent = nullptr);

    // Fills the boxes; false (after the message) when the row does not exist.
    bool Fill(int32_t WorkstationID);
    // The names of a comma-separated list of Access version numbers, joined
    // with ", "; a number the program does not know reads "Unknown (n)".
    static std::string AccessVersionNames(const std::string& InstalledAccessVersions);

    QLineEdit* txtWorkstationName = nullptr;
    QLineEdit* txtDomainName = nullptr;
    QLineEdit* txtInstallLocation = nullptr;
    QLineEdit* txtLastConnected = nullptr;
    QLineEdit* txtClientVersion = nullptr;
    QLineEdit* txtClientIP = nullptr;
    QLineEdit* txtOSString = nullptr;
    QLineEdit* txtAccessVersions = nullptr;
    QLineEdit* txtLastUsername = nullptr;
    QLineEdit* txtConnectionMethod = nullptr;
    QPushButton* cmdClose = nullptr;
    QToolButton* cmdHelp = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string LastUsername(const std::string& lastUserID) const;
    PanelWindowAccess m_window;
};
