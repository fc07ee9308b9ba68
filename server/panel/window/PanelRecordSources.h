#pragma once
// What the main window's database lists show: a table, or a statement over
// the repository's tables, in the order the list reads its rows.

#include <string>

namespace PanelRecordSources {
std::string Frontends();
std::string Groups();
// Each user with the name of the workstation it was last seen on.
std::string Users();
// Each workstation with the account of its last user.
std::string Workstations();
// The activity log, newest entry first, with the names of the frontend,
// workstation and user of each entry. Limited, it reads at most the 100
// newest entries among those numbered within 200 of the highest.
std::string ActivityLog(bool limitToLast100);
}  // namespace PanelRecordSources
