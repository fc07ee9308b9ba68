#pragma once
// The settings a site may change on the server, as "-setting" lists and sets
// them: those of the control panel's Options dialog ("Repository Path",
// which moves the repository as the dialog's OK does, and "Startup Mode"),
// the service's limits ("Send Queue Limit", "SSH Port") and the ones both
// programs have (SiteSettings). The running service takes a change of the
// domain, the administrators group or the send queue limit at once.

#include <vector>

#include "SiteSetting.h"

namespace ServerSettings {
std::vector<SiteSetting> All();
}  // namespace ServerSettings
