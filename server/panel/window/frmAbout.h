#pragma once
// frmAbout: the control panel's About box, opened from the Help menu: the
// product picture, the version in the caption, and beside "Support:" a link to
// the site's support address (the machine setting "Support Address"), or to
// the local help when none is set.

#include <QDialog>

#include <string>

class CommandBar;
class QLabel;
class QPushButton;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* SupportAddressValue = "Support Address";
    // What the link shows when no support address is set.
    static constexpr const char* LocalHelpText = "Access Tessaly Help";

    explicit frmAbout(QWidget* parent = nullptr);
    // Opens the box over parent and answers when it has closed.
    static void ShowModal(QWidget* parent);
    // The machine's support address, "" when none is set.
    static std::string SupportAddress();

    QLabel* picImage = nullptr;
    QLabel* lblHyperlink = nullptr;
    CommandBar* lxpHyperlink = nullptr;
    QPushButton* cmdOK = nullptr;

private:
    void Form_Load();
    void cmdOK_Click();
};
