#pragma once
// The check value with which a peer shows that it is one of the system's own
// programs, and the names of the destination locations.

#include <cstdint>
#include <string>
#include <utility>

namespace Globals {
// The two 8-character keys around the checked text: (leading, trailing).
using CheckKeys = std::pair<std::string, std::string>;
// This site's keys: the machine settings "Check Value Prefix" and "Check
// Value Suffix" when set (kept with the secrets, readable by root and the
// administrators only), else the built-in pair. Read afresh whenever the
// secrets' file has changed, so a site that sets its keys needs no restart.
CheckKeys CheckValueKeys();
// While one lives on this thread, CheckValueKeys reads the settings once and
// answers the same keys until the last one ends (a service's loop holds one
// per pass, so that a storm's logins do not each read the secrets' file; the
// next pass reads them afresh). Keys this thread makes meanwhile
// (MakeOwnCheckValueKeys) are read at the next call.
class CheckKeysHeld {
public:
    CheckKeysHeld();
    ~CheckKeysHeld();
    CheckKeysHeld(const CheckKeysHeld&) = delete;
    CheckKeysHeld& operator=(const CheckKeysHeld&) = delete;
};
// The keys that every copy of the programs knows.
CheckKeys BuiltInCheckValueKeys();
// True when this site has not set keys of its own (or set the built-in ones):
// then any copy of the programs can pass for this site's server.
bool CheckValueKeysAreBuiltIn();
// Gives this site keys of its own, drawn from the kernel's generator, when it
// still has the built-in ones; keys of its own stay as they are (every
// workstation holds them). made tells which happened. A Windows error code.
int32_t MakeOwnCheckValueKeys(bool& made);
// Writes this site's keys, and nothing else, into a new settings file at path
// (owned by the writer, mode 0600) that a workstation's -take-site-keys
// takes. 183 when path exists, 1168 when the site has only the built-in keys
// (nothing a workstation needs), else the file's write error.
int32_t WriteCheckValueKeys(const std::string& path);
// The first 8 and the last 8 hex digits of MD5(leading key + text + trailing
// key) with this site's keys: 16 characters. "" (reported) on failure.
std::string GenerateQAVChecksum(const std::string& text);
// The same with the keys given.
std::string GenerateQAVChecksum(const std::string& text, const CheckKeys& keys);
// What a server returns in "LOGIN_OK" to prove that it holds this site's keys:
// the check value of a label of its own, the challenge of its "HELLO" and the
// workstation's whole login token, so that no check value seen on the wire
// before serves as the proof.
std::string ServerLoginProof(const std::string& challenge, const std::string& loginToken);
// The same with the keys given.
std::string ServerLoginProof(const std::string& challenge, const std::string& loginToken, const CheckKeys& keys);
// The line a service logs at start when its keys are the built-in ones.
extern const char* const BuiltInKeysWarning;
// 1 "USER_PROFILE", 2 "PROGRAM_FILES", 3 "CUSTOM"; anything else is reported
// as an assertion and gives "".
std::string DestinationLocationToString(int32_t location);
}  // namespace Globals
