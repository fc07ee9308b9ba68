#pragma once
// A setting a site may change, as the programs' settings switch lists and
// sets it: its name (the name of the machine setting it stands for, where it
// is one), how its value is shown, and how a new value is checked and stored.
// Each program lists its own (ServerSettings, ClientSettings) after the ones
// both have (SiteSettings::Common).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SiteSetting {
    std::string Name;
    // A secret is shown only as set or not set, and taken only from
    // standard input: a command line is visible to every local user.
    bool Secret = false;
    // Takes several values (a list of folders); otherwise exactly one.
    bool Several = false;
    // The value as listed ("(not set)" and the default where it is unset).
    std::function<std::string()> Show;
    // Checks the values and stores them: "" when stored, else why not. An
    // empty value removes the setting where it may be removed.
    std::function<std::string(const std::vector<std::string>& values)> Set;
    // Why it is not changed by this switch, "" when it is: said before
    // anything is read or checked.
    std::string NotHere;
    // The control code with which the running service takes the change
    // (0: it reads the setting at each use, or Set itself saw to it).
    int32_t ControlCode = 0;
};
