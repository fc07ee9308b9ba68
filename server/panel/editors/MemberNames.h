#pragma once
// The display names of the users, workstations and groups an editor's lists
// show, read once when the editor loads: a list asks for a name per row and a
// picker of twenty thousand users asks twenty thousand times, which one query
// and a map answer at once. The first row with an id wins, as a search of
// the rows from the first would find it.
//
//   users:        "CORP\anna (Anna Smith)", or "CORP\anna" without a full name
//   workstations: "PC07 (OFFICE, 192.168.1.7)", "PC07 (OFFICE)", "PC07 (192.168.1.7)", "PC07"
//   groups:       the group's name

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "LongVector.h"
#include "platform/jet/JetValue.h"

class MemberNames {
public:
    static MemberNames Users();
    static MemberNames Workstations();
    static MemberNames Groups();

    static std::string UserName(const Jet::Value& WindowsUsername, const Jet::Value& FullName);
    static std::string WorkstationName(const Jet::Value& ComputerName, const Jet::Value& DomainName,
                                       const Jet::Value& ClientIP);

    // Every id in the rows' order (the candidates of a list's picker).
    const LongVector& AllIDs() const { return m_ids; }
    // The name of an id; none when no row has it.
    std::optional<std::string> NameOf(int32_t id) const;
    // Fills DisplayName when a row has the id; leaves it unchanged otherwise.
    void Lookup(int32_t id, std::string& DisplayName) const;

private:
    void Add(int32_t id, std::string name);

    LongVector m_ids;
    std::unordered_map<int32_t, std::string> m_names;
};
