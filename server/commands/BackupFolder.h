#pragma once
// What a backup folder holds and how it says so (QAVServer -backup writes it,
// -restore checks it whole before it uses it):
//
//   backup-info       "Access Tessaly backup 1", then key=value lines: when it
//                     was made, by which program version, the repository's
//                     folder and whether that was the program's default place
//   Frontends.mdb     the repository database, one committed state of it
//   HKLM.db           the machine settings
//   HKLM-secrets.db   the site's secrets (when the site has any)
//   repository/       the repository folder's files: every version file
//                     (<FrontendID>/<FrontendVersionID>/...) and the
//                     frontends' own files, with their modes and owners
//   MD5SUMS           the digest of every other file, as md5sum(1) writes
//                     them, so that `md5sum -c MD5SUMS` checks it as well
//
// The folder and everything in it belong to the one who made it (root), mode
// 0700: the secrets are in it.

#include <string>
#include <vector>

namespace BackupFolder {
constexpr const char* InfoName = "backup-info";
constexpr const char* SumsName = "MD5SUMS";
constexpr const char* DatabaseName = "Frontends.mdb";
constexpr const char* SettingsName = "HKLM.db";
constexpr const char* SecretsName = "HKLM-secrets.db";
constexpr const char* RepositoryName = "repository";

struct Info {
    std::string Made;        // "yyyy-mm-dd HH:MM:SS", local time
    std::string Program;     // the version of the program that made it
    std::string Repository;  // the repository's folder, with a trailing "/"
    bool RepositoryAtDefault = false;
};

// One file of the backup, by its path below the backup folder.
struct Sum {
    std::string Path;
    std::string Md5;
};

std::string InfoText(const Info& info);
// False with why set when the text is no backup-info this program reads.
bool ParseInfo(const std::string& text, Info& info, std::string& why);

// md5sum(1)'s lines: "<md5>  <path>", a name with a backslash or a line
// break escaped as md5sum escapes it (the line then starts with "\").
std::string SumsText(const std::vector<Sum>& sums);
bool ParseSums(const std::string& text, std::vector<Sum>& sums, std::string& why);
}  // namespace BackupFolder
