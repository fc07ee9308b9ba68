#pragma once
// The repository an installation of the earlier layout kept in its default
// place (<machine root>opt/access-tessaly/Frontends/), moved at the upgrade
// to this layout's default place (Places::DefaultRepository(),
// /var/lib/access-tessaly/Frontends/), with the settings "Repository Path"
// and "Repository Last Seen" that name it. A repository the administrator
// moved elsewhere stays where it is: its setting names it, and nothing
// changes. Nor is a repository already in the new place ever replaced.

namespace EarlierRepository {
// Run by the installing switches (the package's upgrade runs -install) of
// root's installed program, the service stopped.
void TakeOver();
}  // namespace EarlierRepository
