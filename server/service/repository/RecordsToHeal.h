#pragma once
// The workstations whose rows of DeployedFrontends may no longer be what the
// service holds of them. The service tells a workstation what to make or
// remove and records it at once, in its pass's transaction; when that
// transaction cannot commit (the repository's disk full or read-only) or a
// write fails, the workstation has obeyed but the rows are still the earlier
// ones, and nothing else would write them: a workstation reports what it
// holds only at its login. Such workstations are kept here until the service
// has written their rows again from what it holds of them (ServerConnClient::
// HealRecord) in a transaction that committed.
//
// Rows written in a transaction still open are noted as written; the
// transaction's outcome (PassRowWrites::Committed) forgets them or keeps
// them to heal. A group taken back (WriteGroup) keeps them all to heal: a
// heal that finds nothing to change costs one read.

#include <cstdint>
#include <set>

class RecordsToHeal {
public:
    // A row of the workstation was written: in the open transaction, or at
    // once (then it stands).
    static void Written(int32_t workstationID);
    // A write of the workstation's rows failed, or they must be looked at again.
    static void Lost(int32_t workstationID);
    // The open transaction committed, or failed and was rolled back.
    static void Committed(bool committed);
    // Part of the open transaction was taken back.
    static void RolledBack();

    // The workstations to heal now; they are forgotten (a heal that cannot
    // finish gives its workstation back with Lost).
    static std::set<int32_t> Take();

private:
    static RecordsToHeal& State();

    std::set<int32_t> m_written, m_toHeal;
    // Whether the administrator has been told that records wait for the
    // repository (once, until a heal left nothing to heal).
    bool m_told = false;
};
