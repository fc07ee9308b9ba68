#pragma once
// What the server's installing switch (run by root: the package's scripts,
// an administrator) records in the machine settings, which are read-only to
// the sandboxed service:
// - the repository's folder, "Repository Path", when none is set: the service
//   never has to write its default; and a repository that is there as
//   "Repository Last Seen";
// - on a new installation (the service registered now, no repository ever
//   seen, no "Administrators Group" set), the administrators group the server
//   package makes (Places::AdministratorsGroup) as "Administrators Group",
//   when the machine has it. A site's own choice, and a site upgraded from an
//   installation that used root's group, keep theirs.

namespace InstalledSettings {
void Record(bool newlyInstalled);
}  // namespace InstalledSettings
