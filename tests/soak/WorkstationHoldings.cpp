/*
 * Builds the account of what a workstation holds, from its own database or from the text dump of a
 * simulated crowd, so that both sources end in the same structure. The database path reads the
 * identity, then the copies, then the files, and joins a file row to its copy through a map from
 * row key to position. The dump path relies on line order instead: a copy belongs to the last
 * workstation line before it, and a file line reaches copies already read.
 */
#include "WorkstationHoldings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "Database.h"
#include "ScriptedCrowd.h"

namespace {
// A null column becomes an empty string, so callers can't tell null from empty text.
std::string Text(const Jet::Recordset& rows, int column) {
    const Jet::Value value = rows.Field(column);
    return Jet::IsNull(value) ? std::string() : Jet::ToText(value);
}

int32_t Id(const Jet::Recordset& rows, int column) {
    const Jet::Value value = rows.Field(column);
    return Jet::IsNull(value) ? 0 : static_cast<int32_t>(Jet::ToLong(value));
}

std::string Lower(std::string text) {
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
}  // namespace

WorkstationHoldings WorkstationHoldings::FromDatabase(const std::string& name, const std::string& databaseFile,
                                                      const std::vector<std::string>& users) {
    WorkstationHoldings holdings;
    holdings.name = name;
    holdings.users = users;
    auto db = Jet::Database::Open(databaseFile);
    auto settings = db->OpenRecordset("SELECT WorkstationUUID FROM Settings");
    // The cut below turns "{guid {A}}", 10 characters, into "{A}": it skips the first 6 and takes
    // 10 - 7 = 3, which drops the outer closing brace.
    if (!settings->IsEOF()) holdings.uuid = Text(*settings, 0);
    // The column holds the GUID as the database engine writes one: "{guid {...}}".
    if (holdings.uuid.rfind("{guid ", 0) == 0) holdings.uuid = holdings.uuid.substr(6, holdings.uuid.size() - 7);
    settings->Close();
    // Holds positions rather than pointers, because the vector moves its elements as it grows.
    std::map<int32_t, size_t> byKey;
    auto rows = db->OpenRecordset(
        "SELECT DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendLocation, FrontendFilename, "
        "IconFile, DesktopIconPath, MenuIconPath, FileCount FROM DeployedFrontends");
    for (; !rows->IsEOF(); rows->MoveNext()) {
        Copy copy;
        copy.frontendID = Id(*rows, 1);
        copy.versionID = Id(*rows, 2);
        copy.user = Text(*rows, 3);
        copy.location = Text(*rows, 4);
        // File names are relative to the location, so it must end in a slash. An empty one stays
        // empty, or it would turn into the root folder.
        if (!copy.location.empty() && copy.location.back() != '/') copy.location += '/';
        copy.mainFile = Text(*rows, 5);
        copy.iconFile = Text(*rows, 6);
        copy.desktopShortcut = Text(*rows, 7);
        copy.menuShortcut = Text(*rows, 8);
        copy.fileCount = Id(*rows, 9);
        // Taken before the push, so the size is the position this copy is about to get.
        byKey[Id(*rows, 0)] = holdings.copies.size();
        holdings.copies.push_back(std::move(copy));
    }
    rows->Close();
    auto files = db->OpenRecordset("SELECT DeployedFrontendID, Filename, FileSize, MD5Hash FROM DeployedFrontendFiles");
    for (; !files->IsEOF(); files->MoveNext()) {
        const auto owner = byKey.find(Id(*files, 0));
        if (owner == byKey.end()) continue;  // a file row of no copy: the file check counts it
        holdings.copies[owner->second].files[Text(*files, 1)] = {static_cast<int64_t>(Jet::ToDouble(files->Field(2))),
                                                                 Lower(Text(*files, 3))};
    }
    files->Close();
    db->Close();
    return holdings;
}

WorkstationHoldings WorkstationHoldings::Unreadable(const std::string& name, const std::string& why) {
    WorkstationHoldings holdings;
    holdings.name = name;
    holdings.readable = false;
    holdings.unreadable = why;
    return holdings;
}

std::vector<WorkstationHoldings> WorkstationHoldings::FromCrowdDump(const std::string& dumpFile, int usersPerWorkstation) {
    std::vector<WorkstationHoldings> crowd;
    std::ifstream dump(dumpFile);
    for (std::string line; std::getline(dump, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "W") {
            int index = 0, loggedIn = 0;
            // The second number is read but not kept.
            fields >> index >> loggedIn;
            WorkstationHoldings holdings;
            holdings.name = ScriptedCrowd::ComputerOf(index);
            holdings.uuid = ScriptedCrowd::UuidOf(index);
            for (int u = 0; u < usersPerWorkstation; ++u) holdings.users.push_back(ScriptedCrowd::UserOf(index, u));
            crowd.push_back(std::move(holdings));
        } else if (kind == "C" && !crowd.empty()) {
            Copy copy;
            std::string user;
            // "C 1 2 5 -" gives frontend 1, version 2, five files and, for the dash, the
            // workstation's own copy.
            fields >> copy.frontendID >> copy.versionID >> copy.fileCount >> user;
            copy.user = user == "-" ? "" : user;
            crowd.back().copies.push_back(std::move(copy));
        } else if (kind == "F" && !crowd.empty()) {
            int32_t version = 0;
            std::string user, digest, name;
            fields >> version >> user >> digest;
            // Takes the rest of the line, so a file name may contain spaces.
            std::getline(fields >> std::ws, name);
            for (Copy& copy : crowd.back().copies)
                if (copy.versionID == version && copy.user == (user == "-" ? "" : user)) copy.files[name] = {0, digest};
        }
    }
    return crowd;
}
