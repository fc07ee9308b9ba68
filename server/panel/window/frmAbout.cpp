/*
 * Builds the About dialog in one pass: the constructor creates and arranges the controls, then
 * Form_Load fills in the caption and the link. ShowModal runs the finished box, and OK ends it
 * through accept().
 */
#include "frmAbout.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "CommandBar.h"
#include "GlobalsErrors.h"
#include "HTMLHelpModule.h"
#include "PanelImages.h"
#include "SettingsModule.h"
#include "UtilForms.h"
#include "UtilIdentity.h"
#include "cRegistry.h"

namespace {
constexpr int PicturePixels = 48;
// Wide enough for the caption with the version in the window's title bar.
constexpr int LeastWidth = 340;
}

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    picImage = new QLabel(this);
    picImage->setObjectName("picImage");
    // QIcon may return a smaller pixmap than the size asked for, never a larger one.
    picImage->setPixmap(PanelImages::WindowIcon().pixmap(PicturePixels, PicturePixels));
    auto* product = new QLabel("<b>Access Tessaly</b><br>Server Control Panel", this);
    lblHyperlink = new QLabel("Support:", this);
    lblHyperlink->setObjectName("lblHyperlink");
    lxpHyperlink = new CommandBar(CommandBar::Face::Hyperlink, this);
    lxpHyperlink->setObjectName("lxpHyperlink");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });

    auto* layout = new QGridLayout(this);
    layout->addWidget(picImage, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(product, 0, 1, 1, 2);
    layout->addWidget(lblHyperlink, 1, 1);
    layout->addWidget(lxpHyperlink, 1, 2);
    layout->addWidget(cmdOK, 2, 2, Qt::AlignRight);
    layout->setColumnStretch(2, 1);
    setMinimumWidth(LeastWidth);
    // Comes last: it writes to lxpHyperlink, and centring needs the layout and least width already
    // set.
    Form_Load();
}

void frmAbout::ShowModal(QWidget* parent) {
    // Lives on the stack: exec() blocks until the box closes, then it is destroyed with its child
    // controls.
    frmAbout box(parent);
    box.exec();
}

std::string frmAbout::SupportAddress() {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(SupportAddressValue);
    reg.Default(std::string());
    return cRegistry::ToText(reg.Value());
}

void frmAbout::Form_Load() {
    // An exception is reported here and does not leave the constructor, so the box still opens. If
    // reading the address throws, the caption is already set but the link stays empty and the box
    // is not centred.
    try {
        setWindowTitle(QString::fromStdString("About Access Tessaly " + Util::AppVersion()));
        const std::string address = SupportAddress();
        if (address.empty()) {
            lxpHyperlink->Address(LocalHelpText);
            // The handler ignores its argument, since LocalHelpText is a caption and not an
            // address to open.
            lxpHyperlink->LinkHandler([](const std::string&) { HTMLHelpModule::ShowHelp(); });
        } else {
            lxpHyperlink->Address(address);  // a click opens it in the browser
        }
        Util::CenterFormOnParent(this, parentWidget());
    } catch (...) {
        Globals::HandleError("frmAbout.Form_Load");
    }
}

void frmAbout::cmdOK_Click() { accept(); }
