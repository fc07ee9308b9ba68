/*
 * Keeps two sets of workstation IDs in one object shared by the whole process: those with rows
 * written in the open transaction, and those whose rows have to be written again. The outcome of
 * the transaction empties the first set, and a failure moves its IDs into the second. Take hands
 * the second set to the healer, which returns through Lost what it could not finish.
 */
#include "RecordsToHeal.h"

#include <string>

#include "GlobalsDatabase.h"
#include "Database.h"
#include "GlobalsLog.h"

RecordsToHeal& RecordsToHeal::State() {
    static RecordsToHeal state;
    return state;
}

void RecordsToHeal::Written(int32_t workstationID) {
    // Outside a transaction the write has reached the file already.
    const auto database = Globals::Database();
    if (database && database->IsOpen() && database->TransactionLevel() > 0) State().m_written.insert(workstationID);
}

void RecordsToHeal::Lost(int32_t workstationID) { State().m_toHeal.insert(workstationID); }

void RecordsToHeal::Committed(bool committed) {
    RecordsToHeal& state = State();
    if (!committed && !state.m_written.empty()) {
        if (!state.m_told)
            Globals::LogMessage("Warning: The repository did not take the deployment records of " +
                                std::to_string(state.m_written.size()) +
                                (state.m_written.size() == 1 ? " workstation" : " workstations") +
                                "; they are written again from what the workstations were sent once it takes writes");
        state.m_told = true;
        // A set holds an ID once, so a workstation already waiting from an earlier failure is not
        // healed twice.
        state.m_toHeal.insert(state.m_written.begin(), state.m_written.end());
    }
    state.m_written.clear();
}

void RecordsToHeal::RolledBack() {
    RecordsToHeal& state = State();
    state.m_toHeal.insert(state.m_written.begin(), state.m_written.end());
    state.m_written.clear();
}

std::set<int32_t> RecordsToHeal::Take() {
    RecordsToHeal& state = State();
    // Nothing came back since the last heal: a later failure is told again.
    if (state.m_toHeal.empty() && state.m_written.empty()) state.m_told = false;
    std::set<int32_t> taken;
    // The swap empties m_toHeal, so an ID passed to Lost while the caller works through the result
    // waits for the next Take.
    taken.swap(state.m_toHeal);
    return taken;
}
