/*
 * Loads the names of users, workstations or groups with one query each and answers lookups from
 * memory. The three factories run their query, format each row's name and pass it to Add, which
 * fills the id list and the map; later changes in the database do not show until a new object is
 * made.
 */
#include "MemberNames.h"

#include "GlobalsDatabase.h"

std::string MemberNames::UserName(const Jet::Value& WindowsUsername, const Jet::Value& FullName) {
    std::string name = Jet::ToText(WindowsUsername);
    // Null decides here: "CORP\anna" with a Null full name stays as it is, without parentheses.
    if (!Jet::IsNull(FullName)) name += " (" + Jet::ToText(FullName) + ")";
    return name;
}

std::string MemberNames::WorkstationName(const Jet::Value& ComputerName, const Jet::Value& DomainName,
                                         const Jet::Value& ClientIP) {
    const std::string domain = Jet::ToText(DomainName);
    const std::string address = Jet::ToText(ClientIP);
    std::string name = Jet::ToText(ComputerName);
    if (domain.empty() && address.empty()) return name;
    name += " (" + domain;
    if (!domain.empty() && !address.empty()) name += ", ";
    return name + address + ")";
}

MemberNames MemberNames::Users() {
    MemberNames names;
    // Fields are read by position, so the column order here and the Field numbers below must
    // change together.
    auto rs = Globals::OpenRecordset("SELECT UserID, WindowsUsername, FullName FROM Users");
    for (; !rs->IsEOF(); rs->MoveNext())
        names.Add(static_cast<int32_t>(Jet::ToLong(rs->Field(0))), UserName(rs->Field(1), rs->Field(2)));
    rs->Close();
    return names;
}

MemberNames MemberNames::Workstations() {
    MemberNames names;
    auto rs = Globals::OpenRecordset("SELECT WorkstationID, ComputerName, DomainName, ClientIP FROM Workstations");
    for (; !rs->IsEOF(); rs->MoveNext())
        names.Add(static_cast<int32_t>(Jet::ToLong(rs->Field(0))),
                  WorkstationName(rs->Field(1), rs->Field(2), rs->Field(3)));
    rs->Close();
    return names;
}

MemberNames MemberNames::Groups() {
    MemberNames names;
    auto rs = Globals::OpenRecordset("SELECT GroupID, GroupName FROM Groups");
    for (; !rs->IsEOF(); rs->MoveNext())
        names.Add(static_cast<int32_t>(Jet::ToLong(rs->Field(0))), Jet::ToText(rs->Field(1)));
    rs->Close();
    return names;
}

void MemberNames::Add(int32_t id, std::string name) {
    m_ids.Add(id);
    m_names.emplace(id, std::move(name));  // an id already there keeps its first row's name
}

std::optional<std::string> MemberNames::NameOf(int32_t id) const {
    // Uses find because the method is const and a lookup must not add an entry for an unknown id.
    const auto found = m_names.find(id);
    if (found == m_names.end()) return std::nullopt;
    return found->second;
}

void MemberNames::Lookup(int32_t id, std::string& DisplayName) const {
    if (auto name = NameOf(id)) DisplayName = *name;
}
