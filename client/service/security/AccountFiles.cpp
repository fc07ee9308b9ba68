/*
 * Resolves qualified account names to uids and accounts, and deletes files and emptied folders as
 * those users. Each deletion becomes a list of items handed to one AsUser::Run call, and only the
 * first item's error decides the result. The overloads taking a name resolve it through AccountOf,
 * which shares one naming with the other look-ups, then use the child limits set here. Those
 * taking an account go straight to the list, with the caller's limits.
 */
#include "AccountFiles.h"

#include "Accounts.h"
#include "ConfinedPaths.h"
#include "RegistryKeys.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "UtilTimeScale.h"

namespace AccountFiles {
namespace {
// The names that qualify accounts, made once: the host's domain comes from
// a name look-up that can take long where no name server answers.
const Accounts::Naming& MachineNaming() {
    // Built on first use and kept for the life of the process, so a later change of the
    // administrators group setting has no effect on it.
    static const Accounts::Naming naming = Accounts::MakeNaming(
        Util::DomainName(), SettingsModule::MachineText(RegistryKeys::AdministratorsGroup, std::string()));
    return naming;
}

// Folder and each folder above it, up to but never including bound, as items
// that remove them, deepest first: a folder that still holds something stops
// the ones above.
void AddEmptyFolders(std::vector<AsUser::Item>& items, std::string folder, const std::string& bound) {
    // The two tests together mean strictly below bound. With bound "/home/u", folder "/home/u/a/b"
    // yields "/home/u/a/b" and "/home/u/a", then stops at "/home/u". An empty bound yields
    // nothing.
    while (!bound.empty() && ConfinedPaths::IsWithin(bound, folder) && !ConfinedPaths::IsWithin(folder, bound)) {
        AsUser::Item item;
        item.What = AsUser::Action::RemoveFolder;
        item.Path = folder;
        items.push_back(item);
        folder.resize(folder.rfind('/'));
    }
}
}  // namespace

std::string FullUserNameOfUid(uint32_t uid) {
    std::string login;
    if (!Accounts::LoginOf(uid, login)) return {};
    return Accounts::FullUserName(MachineNaming(), login);
}

bool NameIsUid(const std::string& fullUsername, uint32_t uid) {
    Accounts::Principal principal;
    // The kind is compared too, because a group may carry the same number as a user.
    return Accounts::LookupAccountName(MachineNaming(), fullUsername, principal) == 0 &&
           principal.Kind == Accounts::PrincipalKind::User && principal.Id == uid;
}

int32_t AccountOf(const std::string& fullUsername, AsUser::Account& account) {
    const Accounts::Naming& naming = MachineNaming();
    Accounts::Principal principal;
    const int32_t code = Accounts::LookupAccountName(naming, fullUsername, principal);
    if (code != 0) return code;
    // A name that resolves to a group has no home to work in, so it is answered like an unknown
    // name.
    if (principal.Kind != Accounts::PrincipalKind::User) return Accounts::Win::NoneMapped;
    return AsUser::AccountOfUid(principal.Id, account);
}

AsUser::Limits ChildLimits() {
    AsUser::Limits limits;
    limits.MinimumWaitMs = Util::ScaledInterval(ChildMinimumWait);
    return limits;
}

int32_t DeleteFileIfExists(const std::string& fullUsername, const std::string& path) {
    AsUser::Account account;
    const int32_t code = AccountOf(fullUsername, account);
    if (code != 0) return code;
    AsUser::Item item;
    item.What = AsUser::Action::DeleteFile;
    item.Path = path;
    const int32_t result = AsUser::Run(account, {item}, ChildLimits()).at(0).Error;
    // File or path not found means there is nothing left to delete, which counts as success.
    return result == 2 || result == 3 ? 0 : result;
}

int32_t DeleteFileIfExists(const AsUser::Account& account, const std::string& path, const AsUser::Limits& limits) {
    return DeleteFileAndEmptyFolders(account, path, std::string(), limits);
}

int32_t DeleteFileAndEmptyFolders(const std::string& fullUsername, const std::string& path, const std::string& bound) {
    AsUser::Account account;
    const int32_t code = AccountOf(fullUsername, account);
    if (code != 0) return code;
    return DeleteFileAndEmptyFolders(account, path, bound, ChildLimits());
}

int32_t DeleteFileAndEmptyFolders(const AsUser::Account& account, const std::string& path, const std::string& bound,
                                  const AsUser::Limits& limits) {
    // The file must stay item 0: its folder can only be empty once it is gone, and the result is
    // read from that item.
    std::vector<AsUser::Item> items(1);
    items[0].What = AsUser::Action::DeleteFile;
    items[0].Path = path;
    AddEmptyFolders(items, path.substr(0, path.rfind('/')), bound);
    // Folder results are ignored, so a folder that still holds something does not fail the
    // deletion.
    const int32_t result = AsUser::Run(account, items, limits).at(0).Error;
    return result == 2 || result == 3 ? 0 : result;
}

int32_t RemoveEmptyFolders(const AsUser::Account& account, const std::string& folder, const std::string& bound,
                           const AsUser::Limits& limits) {
    std::vector<AsUser::Item> items;
    std::string start = folder;
    // With the slash kept, the first cut in AddEmptyFolders would remove only that slash and list
    // the same folder twice.
    if (!start.empty() && start.back() == '/') start.pop_back();
    AddEmptyFolders(items, start, bound);
    // Without items there is no result 0, and at(0) would throw.
    if (items.empty()) return 0;
    const int32_t result = AsUser::Run(account, items, limits).at(0).Error;
    return result == AsUser::TimedOut || result == AsUser::Cancelled || result == AsUser::HelperUnavailable ? result
                                                                                                            : 0;
}
}  // namespace AccountFiles
