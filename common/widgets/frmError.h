#pragma once
// The error dialog of the interactive roles: what went wrong (version, error
// code, message, source, function) and where to get help. "Close" goes on
// with the program; "E&xit" asks once more and ends the process with exit
// code 2. Nothing is shown where no dialog may block (unattended runs,
// services, no GUI): the report then simply goes on.

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class frmError : public QDialog {
    Q_OBJECT
public:
    static void ShowModal(int32_t errNum, const std::string& errSrc, const std::string& errDesc,
                          const std::string& errFunc);

    frmError(int32_t errNum, const std::string& errSrc, const std::string& errDesc, const std::string& errFunc,
             QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;

private:
    void cmdTerminate_Click();
    void GrowToDescription();

    QLineEdit* m_txtVersion = nullptr;
    QLineEdit* m_txtErrNum = nullptr;
    QPlainTextEdit* m_txtErrDesc = nullptr;
    QLineEdit* m_txtErrSrc = nullptr;
    QLineEdit* m_txtErrFunc = nullptr;
    QLabel* m_picSupport = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdTerminate = nullptr;
};
