#pragma once
// One published version of a frontend as the panel holds it in memory: a row
// of FrontendVersions and the names of its files (FrontendVersionFiles).
//
// A frontend record holds its versions by value and saves them inside its own
// transaction; the version dialog edits a copy and hands it back. The record
// holds no database resource. Its file list is read here but written by the
// publishing step, never by SaveToRecordset.

#include <cstdint>
#include <string>

#include "StringVector.h"
#include "platform/jet/JetValue.h"
#include "platform/jet/Recordset.h"

class clsServerMainFrontendVersion {
public:
    clsServerMainFrontendVersion();

    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;  // 0: no row yet
    std::string FriendlyVersionNumber;
    std::string VersionDescription;  // HTML release notes shown to users
    std::string VersionNotes;        // the developer's own notes
    Jet::Date CommitDate;            // an empty text: not released on any date
    bool Released = false;
    bool RequiredUpdate = false;
    bool Revoked = false;
    StringVector SelectedFilenames;  // relative to the frontend's source folder

    bool HasCommitDate() const { return !CommitDate.Text().empty(); }

    // A copy with every field; it shares nothing with this record.
    clsServerMainFrontendVersion Clone() const;
    // The field that the message of ErrorMessage belongs to.
    std::string ErrorField(bool AllowEmpty) const;
    // "Version Number not specified" or "".
    std::string ErrorMessage(bool AllowEmpty) const;
    void Reset();
    // Reads the current row of rs (neither moved nor closed) and the version's
    // file names. A failure is reported; the fields read before it keep their
    // new values.
    void LoadFromRecordset(const Jet::Recordset& rs);
    // The same with the file names already read by the caller (a frontend
    // reads those of all its versions in one query).
    void LoadFromRecordset(const Jet::Recordset& rs, const StringVector& filenames);
    // Adds a row (taking the number the database gives it) or writes the
    // current row of rs. A failure leaves no edit pending in rs, restores
    // FrontendVersionID and is raised to the caller, whose transaction it
    // belongs to.
    void SaveToRecordset(Jet::Recordset& rs, bool IsAdd);

private:
    void ReadColumns(const Jet::Recordset& rs);

    mutable std::string m_ErrorField;
};
