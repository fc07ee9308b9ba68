#pragma once
// The settings a site may change on both programs: the administrators group,
// the machine's domain, the site's secrets and compressed transfers. The check value keys are
// shown but set only through the site-key switches (-new-site-keys,
// -take-site-keys), which change both at once: one key alone would part the
// machine from its site.

#include <cstdint>
#include <string>
#include <vector>

#include "SiteSetting.h"

namespace SiteSettings {
// controlCode: how the program's running service takes a change of the
// administrators group or the domain.
std::vector<SiteSetting> Common(int32_t controlCode);

// A REG_SZ value under HKLM "SOFTWARE\Access Tessaly" (or key): stored, or
// removed for ""; "" or why the machine settings refused.
std::string StoreText(const std::string& key, const std::string& name, const std::string& value);
std::string StoreNumber(const std::string& name, uint32_t value);
// A number written plainly within [low, high], else nothing.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& number);
// True for a host name ("server.example.org") or an IPv4 or IPv6 address.
bool IsHostOrAddress(const std::string& text);
}  // namespace SiteSettings
