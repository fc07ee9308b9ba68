/*
 * Holds one shortcut in members and converts it to and from a desktop entry file. Save writes the
 * text that Contents builds from the members; Resolve loads a file and fills the members from it.
 * The loaded entry is kept as well, so keys this class does not set survive a later Save.
 */
#include "cShellLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>
#include <QString>
#include <filesystem>

#include "DesktopExec.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "ProgramIcons.h"
#include "RuntimeError.h"
#include "UtilCommandLine.h"
#include "UtilPaths.h"

namespace {
// Desktop entries have no standard keys for these two values; the "X-" prefix marks them as
// extensions.
constexpr const char* kShowCmdKey = "X-QAV-ShowCmd";
constexpr const char* kHotKeyKey = "X-QAV-HotKey";

// stat follows links, so a link to a regular file passes.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsProgram(const std::string& path) { return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

// Works on the text of the path: "." and ".." are folded without resolving links, and the file
// need not exist. On an error the path comes back unchanged.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// A failure of a file operation, with the system's text.
[[noreturn]] void RaiseFileError(int32_t code, const std::string& source) {
    // Places the low 16 bits of the system's code below 0x8007, so code 2 is raised as 0x80070002.
    RaiseError(static_cast<int32_t>(0x80070000u | static_cast<uint32_t>(code & 0xFFFF)), source,
               Win32::GetErrorString(code));
}

// The whole text must be a number: "7" gives 7, while "7x" and an empty text give the fallback.
int32_t ToInt(const std::string& text, int32_t fallback) {
    try {
        size_t used = 0;
        const long value = std::stol(text, &used);
        return used == text.size() ? static_cast<int32_t>(value) : fallback;
    } catch (...) {
        return fallback;
    }
}
}  // namespace

void cShellLink::Path(const std::string& sPathA) {
    // Checked before the assignment, so a refused path leaves the earlier one in place.
    if (!IsRegularFile(sPathA)) RuntimeError::Raise(RuntimeError::FileNotFound, "cShellLink.Path");
    m_path = Absolute(sPathA);
}

void cShellLink::DisplayMode(int32_t value) {
    try {
        // Any value other than 1, 3 or 7 is stored as 1.
        m_showCmd = (value == 1 || value == 3 || value == 7) ? value : 1;
    } catch (...) {
        Globals::HandleError("cShellLink.DisplayMode");
    }
}

void cShellLink::HotKey(int32_t value) {
    // Accepts the range of a signed 16-bit integer and refuses the rest instead of cutting it.
    if (value < -32768 || value > 32767) RuntimeError::Raise(RuntimeError::Overflow, "cShellLink.HotKey");
    m_hotKey = value;
}

QImage cShellLink::Icon() const {
    try {
        if (m_iconLocation.empty()) return {};
        QImageReader reader(QString::fromStdString(m_iconLocation));
        // A file that is missing or is no readable image gives a null QImage, not an exception.
        return reader.read();
    } catch (...) {
        Globals::HandleError("cShellLink.Icon");
        return {};
    }
}

void cShellLink::Icon(const Variant& vIcon) {
    try {
        // Text is taken as the path of an icon file. Anything else is taken as an index for the
        // shortcut's own program, so Path has to be set before this call.
        if (vIcon.GetKind() == Variant::Kind::Text)
            SetIconLocation(vIcon.ToString(), 0);
        else
            SetIconLocation(m_path, vIcon.ToLong());
    } catch (...) {
        Globals::HandleError("cShellLink.Icon");
    }
}

void cShellLink::SetIconLocation(const std::string& IconPath, int32_t IconIndex) {
    // A program carries no icons of its own: its icon groups lie beside it.
    const bool group = IconIndex != 0 || IsProgram(IconPath);
    // Index 0 of a file that is not executable, such as a plain image, fails this test and the
    // file itself becomes the icon. Index 0 of a program, or a higher index within Groups, selects
    // an image below the program's folder. A negative index or one past the end falls back to the
    // given path.
    if (group && IconIndex >= 0 && IconIndex < static_cast<int32_t>(ProgramIcons::Groups.size())) {
        m_iconLocation = Util::GetDirectory(Absolute(IconPath)) + ProgramIcons::RelativePath(ProgramIcons::Groups[IconIndex]);
        return;
    }
    m_iconLocation = IconPath.empty() ? std::string() : Absolute(IconPath);
}

// Starts from a copy of the loaded entry and overwrites the keys held in members; the object
// itself is not changed.
std::string cShellLink::Contents(const std::string& sLinkFile) const {
    DesktopFile entry = m_entry;
    // The program goes first and the split arguments follow, the order in which Resolve takes them
    // apart again.
    std::vector<std::string> argv{m_path};
    for (const std::string& argument : Util::SplitCommandLine(m_arguments)) argv.push_back(argument);
    std::string name = Util::StripExtension(Util::GetFilename(sLinkFile));
    entry.SetValue("Type", "Application");
    entry.SetValue("Version", "1.4");
    entry.SetValue("Name", name.empty() ? m_path : name);
    entry.SetValue("Exec", DesktopExec::Join(argv));
    // Menus and desktops leave out a shortcut whose program has gone (the
    // client removed), and show it again once it is back.
    entry.SetValue("TryExec", m_path);
    const std::pair<const char*, const std::string*> optional[] = {
        {"Path", &m_workingDirectory}, {"Comment", &m_description}, {"Icon", &m_iconLocation}};
    for (const auto& [key, value] : optional) {
        // Removing the key matters for a loaded entry, whose old value would otherwise stay in the
        // file after the member was emptied.
        if (value->empty())
            entry.Remove(key);
        else
            entry.SetValue(key, *value);
    }
    entry.SetValue("Terminal", "false");
    entry.SetValue(kShowCmdKey, std::to_string(m_showCmd));
    entry.SetValue(kHotKeyKey, std::to_string(m_hotKey));
    return entry.Text();
}

void cShellLink::Save(const std::string& sLinkFile) {
    try {
        if (sLinkFile.empty()) RuntimeError::Raise(RuntimeError::FileNotFound, "cShellLink.Save");
        const DesktopFile entry = DesktopFile::Parse(Contents(sLinkFile));
        // Desktops start only launchers that are marked executable.
        const int32_t code = entry.Save(sLinkFile, 0755);
        if (code != 0) RaiseFileError(code, "cShellLink.Save");
    } catch (...) {
        Globals::HandleError("cShellLink.Save");
    }
}

void cShellLink::Resolve(const std::string& sFileA, int32_t /*flags*/, int32_t /*hWnd*/, int16_t /*Timeout*/) {
    try {
        DesktopFile entry;
        const int32_t code = entry.Load(sFileA);
        if (code != 0) RaiseFileError(code, "cShellLink.Resolve");
        std::vector<std::string> argv;
        // An Exec line that cannot be split, or that names no program, raises before any member
        // has changed.
        if (!DesktopExec::Split(entry.Value("Exec"), argv) || argv.empty())
            RaiseError(static_cast<int32_t>(0x80070000u | 87u), "cShellLink.Resolve", Win32::GetErrorString(87));
        m_entry = entry;
        m_path = argv[0];
        // Joins what follows the program back into one command line, which Contents splits again.
        m_arguments = Util::JoinCommandLine(std::vector<std::string>(argv.begin() + 1, argv.end()));
        m_workingDirectory = entry.Value("Path");
        m_description = entry.Value("Comment");
        m_iconLocation = entry.Value("Icon");
        // Text that is not a number gives 1 for the show mode and 0 for the hot key.
        m_showCmd = ToInt(entry.Value(kShowCmdKey), 1);
        m_hotKey = ToInt(entry.Value(kHotKeyKey), 0);
        // This check comes last, so when the program is missing the members already hold what the
        // file said.
        if (!IsRegularFile(m_path)) RuntimeError::Raise(RuntimeError::FileNotFound, "cShellLink.Resolve");
    } catch (...) {
        Globals::HandleError("cShellLink.Resolve");
    }
}
