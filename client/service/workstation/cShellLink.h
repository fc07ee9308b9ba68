#pragma once
// A shortcut: a freedesktop .desktop launcher (DesktopFile) in place of a
// shell link. The target program and its arguments form the Exec line
// (DesktopExec quoting, so any name or argument comes back unchanged); the
// working folder is Path=, the description Comment=, the icon Icon= (an
// absolute file). The window mode and the hot key, which launchers do not
// have, are kept in X-QAV-ShowCmd and X-QAV-HotKey.
//
// Members marked "trapped" report their own failures to the central error
// handler under "cShellLink.<member>" and return an empty result; the others
// raise to the caller. Texts read back are never cut.

#include <cstdint>
#include <string>

#include <QImage>

#include "DesktopFile.h"
#include "Variant.h"

class cShellLink {
public:
    std::string Path() const { return m_path; }
    // Only an existing file (not a folder) becomes the target; anything else
    // raises error 53 and keeps the previous target.
    void Path(const std::string& sPathA);
    std::string WorkingDirectory() const { return m_workingDirectory; }
    void WorkingDirectory(const std::string& sWorkingA) { m_workingDirectory = sWorkingA; }
    std::string Description() const { return m_description; }
    void Description(const std::string& sDescription) { m_description = sDescription; }
    // The arguments as one command line (Util::JoinCommandLine form).
    std::string Arguments() const { return m_arguments; }
    void Arguments(const std::string& sArgumentsA) { m_arguments = sArgumentsA; }
    int32_t DisplayMode() const { return m_showCmd; }
    // 1 (normal), 3 (maximized) and 7 (minimized) are kept, any other value becomes 1. Trapped.
    void DisplayMode(int32_t value);
    int32_t HotKey() const { return m_hotKey; }
    // Raises overflow (6) outside -32768..32767.
    void HotKey(int32_t value);
    // The picture of the Icon= file; a null image when it holds none. An
    // image, not an icon: the service role has no GUI application. Trapped.
    QImage Icon() const;
    // A text: that file with index 0; a number: that index of the current target. Trapped.
    void Icon(const Variant& vIcon);
    // A program with an index names <program folder>/icons/<group>.png, the
    // group at that index of ProgramIcons::Groups.
    void SetIconLocation(const std::string& IconPath, int32_t IconIndex);
    // The Icon= value.
    std::string IconLocation() const { return m_iconLocation; }
    // Writes the launcher (temporary file, then rename). An empty name
    // reports error 53 and writes nothing. Trapped.
    void Save(const std::string& sLinkFile);
    // Reads a launcher and checks that its target exists; flags, window and
    // time-out have no meaning here. Trapped.
    void Resolve(const std::string& sFileA, int32_t flags = 0, int32_t hWnd = 0, int16_t Timeout = 0);
    // The launcher's text for the file name (its Name= is the name without
    // extension), for callers that write it themselves.
    std::string Contents(const std::string& sLinkFile) const;

private:
    DesktopFile m_entry;  // what was read, so unknown keys survive a save
    std::string m_path;
    std::string m_arguments;
    std::string m_workingDirectory;
    std::string m_description;
    std::string m_iconLocation;
    int32_t m_showCmd = 1;
    int32_t m_hotKey = 0;
};
