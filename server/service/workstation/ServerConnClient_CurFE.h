#pragma once
// One copy of a frontend version that a workstation holds, as the server
// knows it: the workstation's own copy of the version (the template its user
// copies are made from) or a copy made for one user. It comes from the
// workstation's report ("CURRENT_FRONTEND") or from what the server has just
// sent; the workstation's next report replaces it.
//
// A workstation holds about a hundred of these (its copies and each user's),
// so the record is kept to its fields: it reaches nothing else, the user
// name is the one its list holds for all of that user's copies, and whether
// the list still holds the record is the flag of that name (24 bytes a
// record: a list's storage holds 21 of them in a block where it held 16).

#include <cstdint>
#include <string>

#include "SharedText.h"

class ServerConnClient_CurFE {
public:
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    SharedText Username;  // empty: the workstation's own copy of the version; its flag is the list's
    int32_t FileCount_Total = 0;
    int32_t FileCount_Current = 0;

private:
    friend class ReportedCopies;
    // In its workstation's list of copies.
    bool Held() const { return Username.Flag(); }
    void SetHeld(bool held) { Username.SetFlag(held); }
};
static_assert(sizeof(ServerConnClient_CurFE) == 24, "a workstation holds about a hundred records");
