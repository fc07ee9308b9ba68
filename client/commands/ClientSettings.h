#pragma once
// The settings a site may change on a workstation, as "-setting" lists and
// sets them: where it finds its server ("Server Address", the same as
// -server, and "Domain Controller"), the bases of CUSTOM frontends ("Custom
// Frontend Roots") and the ones both programs have (SiteSettings). The
// running service finds its server again at once after a change of either
// of the first two; it reads the roots at each order.

#include <vector>

#include "SiteSetting.h"

namespace ClientSettings {
std::vector<SiteSetting> All();
}  // namespace ClientSettings
