#pragma once
// Per-user window placement under HKCU "Software\Access Tessaly\" + subKey
// ("Server\WindowPos" for the control panel, "Client\WindowPos" for the client
// window): "Left", "Top", "Width", "Height" in pixels, "Maximized", and one value
// per splitter. Errors are reported through the central handler, never raised.
// Geometry is the window's client rectangle in its restored (normal) state.

#include <string>

class QWidget;
class ISplitter;

namespace RegistrySettingsModule {
// True when Left, Top and (unless positionOnly) Width and Height were all found as numbers.
// A missing position centres the window on the screen; "Maximized" = "True" opens it
// maximized over its restored rectangle.
bool LoadWindowPos(QWidget* window, const std::string& subKey, bool positionOnly);
void SaveWindowPos(QWidget* window, const std::string& subKey, bool positionOnly);
// A missing or non-numeric value leaves the splitter where it is.
void LoadSplitterPos(const std::string& valueName, ISplitter& splitter, const std::string& subKey);
void SaveSplitterPos(const std::string& valueName, const ISplitter& splitter, const std::string& subKey);
}  // namespace RegistrySettingsModule
