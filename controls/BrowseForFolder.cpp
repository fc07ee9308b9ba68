/*
 * Connects the path box to the folder dialog, which starts from the current path and whose answer
 * replaces it. Path, enabled state and tooltip travel through a property bag under the same keys
 * and defaults in both directions.
 */
#include "BrowseForFolder.h"

#include <QLineEdit>
#include <QPushButton>

#include "GlobalsErrors.h"
#include "PropertyBag.h"
#include "mBrowseForFolder.h"

BrowseForFolder::BrowseForFolder(QWidget* parent) : PathPicker(parent) {}

void BrowseForFolder::SetEnabled(bool enabled)
{
    // Enabled() reads the state of the whole control, so that is set along with the two children.
    setEnabled(enabled);
    txtPath()->setEnabled(enabled);
    cmdBrowse()->setEnabled(enabled);
}

void BrowseForFolder::OpenBrowseDialog()
{
    try {
        // The flag restricts the choice to folders of the file system.
        const std::string chosen = mBrowseForFolder::dlgFolder(this, {}, {}, Path(), 0,
                                                               mBrowseForFolder::BIF_RETURNONLYFSDIRS, true);
        // An empty result keeps the current path.
        if (!chosen.empty()) SetPath(chosen);
    } catch (...) {
        Globals::HandleError("BrowseForFolder.OpenBrowseDialog");
    }
}

void BrowseForFolder::ReadProperties(const PropertyBag& bag)
{
    try {
        PrepareToolTip();
        SetPath(bag.ReadProperty("Path", "").ToString());
        SetEnabled(bag.ReadProperty("Enabled", true).ToBool());
        SetToolTipText2(bag.ReadProperty("ToolTipText2", "").ToString());
    } catch (...) {
        Globals::HandleError("BrowseForFolder.UserControl_ReadProperties");
    }
}

void BrowseForFolder::WriteProperties(PropertyBag& bag) const
{
    try {
        bag.WriteProperty("Path", Path(), "");
        bag.WriteProperty("Enabled", Enabled(), true);
        bag.WriteProperty("ToolTipText2", ToolTipText2(), "");
    } catch (...) {
        Globals::HandleError("BrowseForFolder.UserControl_WriteProperties");
    }
}
