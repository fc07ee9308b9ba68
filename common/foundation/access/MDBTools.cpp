#include "MDBTools.h"

#include <algorithm>

#include "platform/jet/Database.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "IRegistry.h"
#include "Registry.h"
#include "UtilPaths.h"
#include "Win32System.h"

namespace MDBTools {
namespace {
constexpr int32_t kHighestVersion = 11;

std::string ReadString(uint32_t root, const std::string& key, const std::string& name = {}) {
    return Reg::MachineRegistry().GetString(root, key, name);
}

// Place 1: the open command of the version's document class, used only when
// it starts with a quoted path (an unquoted command is a short path followed
// by switches and cannot be split reliably).
std::string FromOpenCommand(const std::string& v) {
    const std::string command =
        ReadString(Reg::HKEY_CLASSES_ROOT, "Access.Application." + v + "\\shell\\open\\command");
    if (command.empty() || command[0] != '"') return {};
    const size_t close = command.find('"', 1);
    if (close == std::string::npos) return {};
    return command.substr(1, close - 1);
}

std::string FromInstallRoot(const std::string& v) {
    const std::string path =
        ReadString(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\" + v + ".0\\Common\\InstallRoot", "Path");
    if (path.empty()) return {};
    return Util::AddBackslash(path) + "MSACCESS.EXE";
}

std::string FromLocalServer(const std::string& v) {
    const std::string clsid =
        ReadString(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Access.Application." + v + "\\CLSID");
    if (clsid.empty()) return {};
    return ReadString(Reg::HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + clsid + "\\LocalServer32");
}

std::string FromProgramFiles(const std::string& v) {
    return Util::AddBackslash(Win32::ProgramFilesPath()) + "Microsoft Office/Office" + v + "/MSACCESS.EXE";
}
}  // namespace

LongVector AllAccessVersions() {
    LongVector versions;
    versions.FromString("2,7,8,9,10,11", ",");
    return versions;
}

std::string AccessVersionString(int32_t version) {
    switch (version) {
        case 0: return "";
        case 2: return "Access 2.0";
        case 7: return "Access 95";
        case 8: return "Access 97";
        case 9: return "Access 2000";
        case 10: return "Access 2002";
        case 11: return "Access 2003";
        default:
            RaiseError(ErrNum::UnknownAccessVersion, "clsDatabaseProfile.AccessVersionString",
                       "Unknown response from AccessVersion");
    }
}

int32_t AccessVersionFromProperty(const std::string& property) {
    const std::string prefix = property.substr(0, 2);
    if (prefix == "02") return 2;
    if (prefix == "06") return 7;
    if (prefix == "07") return 8;
    if (prefix == "08") return 9;
    if (prefix == "09") return 10;
    return 0;
}

int32_t DatabaseAccessVersion(const Jet::Database& database) {
    try {
        return AccessVersionFromProperty(Jet::ToText(database.Property("AccessVersion")));
    } catch (...) {
        // A database without the property (or one that cannot be read) is of
        // no known version.
        return 0;
    }
}

std::string FindAccessLocation(int32_t version) {
    try {
        const std::string v = std::to_string(version);
        for (auto place : {FromOpenCommand, FromInstallRoot, FromLocalServer, FromProgramFiles}) {
            const std::string path = place(v);
            if (!path.empty() && Util::FileExists(path)) return path;
        }
    } catch (...) {
        Globals::HandleError("MDBTools.FindAccessLocation");
    }
    return {};
}

std::string GetClosestAccessVersion(int32_t version) {
    try {
        // Below the first version there is nothing to find.
        for (int32_t v = std::max(version, AllAccessVersions().Item(0)); v <= kHighestVersion; ++v) {
            const std::string path = FindAccessLocation(v);
            if (!path.empty()) return path;
        }
    } catch (...) {
        Globals::HandleError("MDBTools.GetClosestAccessVersion");
    }
    return {};
}

LongVector InstalledAccessVersions() {
    LongVector installed;
    try {
        const LongVector all = AllAccessVersions();
        for (int32_t i = 0; i < all.Count(); ++i) {
            if (!FindAccessLocation(all.Item(i)).empty()) installed.Add(all.Item(i));
        }
    } catch (...) {
        Globals::HandleError("MDBTools.InstalledAccessVersions");
    }
    return installed;
}
}  // namespace MDBTools

namespace MDBTools {
int32_t DatabaseAccessVersionOfFile(const std::string& path) {
    try {
        // Only looked at: read-only, so that the file and its folder stay as they are.
        Jet::Database::Options options;
        options.readOnly = true;
        std::shared_ptr<Jet::Database> database = Jet::Database::Open(path, options);
        const int32_t version = DatabaseAccessVersion(*database);
        database->Close();
        return version;
    } catch (...) {
        // A file the engine cannot open counts as of unknown version.
        return 0;
    }
}
}  // namespace MDBTools
