// The About box: the version in its caption, and the link beside "Support:"
// to the machine's support address or, without one, to the local help.
#include <QLabel>

#include "CommandBar.h"
#include "MainWindowFixture.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "cRegistry.h"
#include "frmAbout.h"

class AboutBoxTest : public MainWindowFixture {};

TEST_F(AboutBoxTest, CaptionAndSupportLink) {
    {
        frmAbout box;
        EXPECT_EQ(box.windowTitle().toStdString(), "About Access Tessaly " + Util::AppVersion());
        EXPECT_EQ(box.lblHyperlink->text().toStdString(), "Support:");
        // No support address on this machine: the link opens the local help's contents.
        EXPECT_EQ(box.lxpHyperlink->Address(), frmAbout::LocalHelpText);
        box.lxpHyperlink->FollowLink();
        ASSERT_EQ(help.size(), 1u);
        EXPECT_EQ(help[0].page, "index.html");
    }
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(frmAbout::SupportAddressValue);
    reg.ValueType(Reg::REG_SZ);
    reg.Value(std::string("https://support.example.org/tessaly"));
    frmAbout box;
    EXPECT_EQ(box.lxpHyperlink->Address(), "https://support.example.org/tessaly");
}
