#pragma once
// Copy folders that no row of the workstation database names: a deployment
// stopped by a kill (or a removal that knew only the files it recorded)
// leaves them behind, and their bytes would stay on the disk for good.
//
// Only the frontend roots are swept (ConfinedPaths::FrontendRoots; users'
// homes are not), and only the folders a deployment makes there:
// <root><FrontendID>/<FrontendVersionID>/_<n>/. Such a folder stays when a
// row's FrontendLocation lies in it or it lies in a row's folder; otherwise
// it goes with all it holds, walked without following a symbolic link (a
// link is removed, never its target), and a version folder left empty goes
// with it. Each removal is logged.
//
// Called at the start of the service and after each deployment (a failed
// one, and a finished one once it has removed the user's earlier copies): a
// deployment records its row before it makes its folder, so the sweep never
// takes a copy that is being made.

#include <string>
#include <vector>

namespace OrphanCopies {

// Removes the unnamed copy folders below the roots; the folders rows name
// are read from the workstation database. Returns the folders removed.
std::vector<std::string> Sweep();

// The same with the named folders given (each an absolute folder).
std::vector<std::string> Sweep(const std::vector<std::string>& roots, const std::vector<std::string>& named);

}  // namespace OrphanCopies
