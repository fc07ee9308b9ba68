/*
 * Connects the path box to the file dialogs: the text in the box decides the starting folder and
 * name, and a chosen file replaces the text. The options of the dialog are plain members, loaded
 * from and saved to a property bag under matching keys.
 */
#include "BrowseForFile.h"

#include <QLineEdit>
#include <QPushButton>

#include "CommonDialogModule.h"
#include "GlobalsErrors.h"
#include "PropertyBag.h"
#include "UtilPaths.h"
#include "UtilText.h"

BrowseForFile::BrowseForFile(QWidget* parent) : PathPicker(parent) {}

bool BrowseForFile::Enabled() const { return txtPath()->isEnabled(); }

void BrowseForFile::SetEnabled(bool enabled)
{
    txtPath()->setEnabled(enabled);
    // Both colours come from the Active group, because the Disabled group's Base is the entry
    // overwritten here; reading that one back would return an earlier result.
    QPalette palette = txtPath()->palette();
    const QColor background = enabled ? palette.color(QPalette::Active, QPalette::Base)
                                      : palette.color(QPalette::Active, QPalette::Button);
    palette.setColor(QPalette::Disabled, QPalette::Base, background);
    txtPath()->setPalette(palette);
    cmdBrowse()->setEnabled(enabled);
}

std::string BrowseForFile::DialogFilter() const
{
    // Built by count, since a "\0" literal would convert to an empty string. "Text|*.txt" becomes
    // Text, NUL, *.txt, NUL, and an empty filter becomes a single NUL.
    const std::string nul(1, '\0');
    return Util::Replace(m_filter, "|", nul) + nul;
}

void BrowseForFile::OpenBrowseDialog()
{
    try {
        const std::string text = Filename();
        // A path in the box takes precedence over DefaultBrowseLocation and is split into folder
        // and name; an empty box suggests no name.
        const std::string folder = text.empty() ? DefaultBrowseLocation : Util::GetDirectory(text);
        const std::string name = text.empty() ? std::string() : Util::GetFilename(text);
        const std::string filter = DialogFilter();
        const std::string chosen =
            m_saveDialog
                ? CommonDialogModule::dlgSave(this, m_dialogTitle, filter, m_filterIndex, folder, name, {}, true)
                : CommonDialogModule::dlgOpen(this, m_dialogTitle, filter, m_filterIndex, folder, name, {});
        // An empty result leaves the path in the box as it was.
        if (!chosen.empty()) SetFilename(chosen);
    } catch (...) {
        Globals::HandleError("BrowseForFile.OpenBrowseDialog");
    }
}

void BrowseForFile::ReadProperties(const PropertyBag& bag)
{
    try {
        PrepareToolTip();
        SetFilename(bag.ReadProperty("Path", "").ToString());
        m_filter = bag.ReadProperty("Filter", "").ToString();
        m_filterIndex = static_cast<int16_t>(bag.ReadProperty("FilterIndex", 0).ToLong());
        m_dialogTitle = bag.ReadProperty("DialogTitle", "").ToString();
        m_saveDialog = bag.ReadProperty("SaveDialog", false).ToBool();
        DefaultBrowseLocation = bag.ReadProperty("DefaultBrowseLocation", "").ToString();
        SetToolTipText2(bag.ReadProperty("ToolTipText2", "").ToString());
        SetEnabled(bag.ReadProperty("Enabled", true).ToBool());
    } catch (...) {
        Globals::HandleError("BrowseForFile.UserControl_ReadProperties");
    }
}

void BrowseForFile::WriteProperties(PropertyBag& bag) const
{
    // Keys and defaults have to stay equal to those in ReadProperties, or a value equal to the
    // default could come back as another.
    bag.WriteProperty("Path", Filename(), "");
    bag.WriteProperty("Filter", m_filter, "");
    bag.WriteProperty("FilterIndex", int32_t{m_filterIndex}, 0);
    bag.WriteProperty("DialogTitle", m_dialogTitle, "");
    bag.WriteProperty("SaveDialog", m_saveDialog, false);
    bag.WriteProperty("DefaultBrowseLocation", DefaultBrowseLocation, "");
    bag.WriteProperty("ToolTipText2", ToolTipText2(), "");
    bag.WriteProperty("Enabled", Enabled(), true);
}
