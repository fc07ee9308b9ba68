/*
 * Moves stored file paths from one folder prefix to another in the open database.
 * UpdateRepositoryPaths settles both prefixes, then runs RewriteTable for two tables inside one
 * transaction; that walks the rows and hands the named fields to ReplacePathPrefix, which edits a
 * row when its text matches. One counter is passed by reference down the whole path and ends up in
 * the closing log line.
 */
#include "RepositoryPathRewrite.h"

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "UtilPaths.h"

namespace {
void RewriteTable(const std::string& table, std::initializer_list<const char*> fields, const std::string& oldPrefix,
                  const std::string& newPrefix, int32_t& counter) {
    auto rs = Globals::OpenRecordset("SELECT * FROM " + table);
    while (!rs->IsEOF()) {
        for (const char* field : fields) RepositoryPathRewrite::ReplacePathPrefix(*rs, field, oldPrefix, newPrefix, counter);
        rs->MoveNext();
    }
    rs->Close();
}
}  // namespace

void RepositoryPathRewrite::ReplacePathPrefix(Jet::Recordset& rs, const std::string& fieldName,
                                              const std::string& oldPrefix, const std::string& newPrefix,
                                              int32_t& counter) {
    const std::string value = Jet::ToText(rs.Field(fieldName));
    // The compare covers the prefix's length, so a shorter value never matches. With prefix
    // "/srv/a/" and new "/srv/b/", "/srv/a/x/app.ico" becomes "/srv/b/x/app.ico".
    if (oldPrefix.empty() || value.compare(0, oldPrefix.size(), oldPrefix) != 0) return;
    rs.Edit();
    rs.SetField(fieldName, newPrefix + value.substr(oldPrefix.size()));
    rs.Update();
    ++counter;
}

void RepositoryPathRewrite::UpdateRepositoryPaths(const std::string& oldPath, std::string& newPath) {
    const std::string oldFolder = Util::AddBackslash(oldPath);
    newPath = Util::AddBackslash(newPath);
    int32_t counter = 0;
    GlobalsServer::InTransaction([&] {
        std::string stored = Jet::ToText(Globals::GetSettingValue("RepositoryPath"));
        // An empty setting stays empty, so that no row matches it below; the new path is still
        // stored.
        if (!stored.empty()) stored = Util::AddBackslash(stored);
        if (stored != oldFolder)
            Globals::LogMessage("Warning: Expected repository to be using \"" + oldFolder + "\" not \"" + stored +
                                "\"");
        RewriteTable("FrontendFiles", {"Filename"}, stored, newPath, counter);
        RewriteTable("Frontends", {"SourcePath", "IconFile"}, stored, newPath, counter);
        Globals::SetSettingValue("RepositoryPath", newPath);
    });
    Globals::LogMessage("Updated " + std::to_string(counter) + " filenames");
}
