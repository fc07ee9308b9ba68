/*
 * Moves one version record between memory and its database row, and checks that it has a version
 * number. Both loads share ReadColumns and differ only in where the file names come from: a query
 * of their own or the caller's list. Loading hands errors to Globals::HandleError, while saving
 * raises them again after undoing its own changes, because the caller's transaction depends on
 * them. The caller places the recordset on the right row beforehand, as neither loading nor
 * editing looks for it by number.
 */
#include "clsServerMainFrontendVersion.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "RecordFields.h"
#include "UtilMessage.h"

namespace {
const char* const kLoadSource = "clsServerMainFrontendVersion.LoadFromRecordset";
}

clsServerMainFrontendVersion::clsServerMainFrontendVersion() { Reset(); }

clsServerMainFrontendVersion clsServerMainFrontendVersion::Clone() const {
    clsServerMainFrontendVersion copy(*this);
    copy.m_ErrorField.clear();
    return copy;
}

std::string clsServerMainFrontendVersion::ErrorField(bool AllowEmpty) const {
    // Run for its side effect: ErrorMessage is what sets m_ErrorField, so the answer fits the
    // present values and not an earlier check.
    ErrorMessage(AllowEmpty);
    return m_ErrorField;
}

std::string clsServerMainFrontendVersion::ErrorMessage(bool AllowEmpty) const {
    m_ErrorField.clear();
    if (!AllowEmpty && FriendlyVersionNumber.empty()) {
        m_ErrorField = "FriendlyVersionNumber";
        return "Version Number not specified";
    }
    return {};
}

void clsServerMainFrontendVersion::Reset() {
    FrontendID = 0;
    FrontendVersionID = 0;
    FriendlyVersionNumber.clear();
    VersionDescription.clear();
    VersionNotes.clear();
    CommitDate = Jet::Date{};
    Released = false;
    RequiredUpdate = false;
    Revoked = false;
    SelectedFilenames = StringVector();
}

void clsServerMainFrontendVersion::LoadFromRecordset(const Jet::Recordset& rs) {
    try {
        // The columns come first, as the query below needs the FrontendVersionID they bring.
        ReadColumns(rs);
        StringVector files;
        auto rsFiles = Globals::OpenRecordset("SELECT Filename FROM FrontendVersionFiles WHERE FrontendVersionID = ?",
                                              {int64_t{FrontendVersionID}});
        for (; !rsFiles->IsEOF(); rsFiles->MoveNext()) files.Add(Jet::ToText(rsFiles->Field(0)));
        rsFiles->Close();
        // Replaced only once the whole list is read, so a query that fails halfway leaves the
        // former names, though ReadColumns has already changed the other fields.
        SelectedFilenames = files;
    } catch (...) {
        Globals::HandleError(kLoadSource);
    }
}

void clsServerMainFrontendVersion::LoadFromRecordset(const Jet::Recordset& rs, const StringVector& filenames) {
    try {
        ReadColumns(rs);
        SelectedFilenames = filenames;
    } catch (...) {
        Globals::HandleError(kLoadSource);
    }
}

void clsServerMainFrontendVersion::ReadColumns(const Jet::Recordset& rs) {
    FrontendID = RecordFields::RequiredLong(rs, "FrontendID", kLoadSource);
    FrontendVersionID = RecordFields::RequiredLong(rs, "FrontendVersionID", kLoadSource);
    FriendlyVersionNumber = RecordFields::RequiredText(rs, "FriendlyVersionNumber", kLoadSource);
    VersionDescription = RecordFields::TextOrEmpty(rs, "VersionDescription");
    VersionNotes = RecordFields::TextOrEmpty(rs, "VersionNotes");
    const Jet::Value committed = rs.Field("CommitDate");
    // Null becomes a date with empty text, which HasCommitDate takes as no date; SaveToRecordset
    // turns it back into null.
    CommitDate = Jet::IsNull(committed) ? Jet::Date{} : Jet::Date{Jet::ToText(committed)};
    Released = RecordFields::RequiredBool(rs, "Released", kLoadSource);
    RequiredUpdate = RecordFields::RequiredBool(rs, "RequiredUpdate", kLoadSource);
    Revoked = RecordFields::RequiredBool(rs, "Revoked", kLoadSource);
}

void clsServerMainFrontendVersion::SaveToRecordset(Jet::Recordset& rs, bool IsAdd) {
    const int32_t formerVersionID = FrontendVersionID;
    try {
        if (IsAdd) {
            rs.AddNew();
            // Written for a new row alone; an edit leaves the row with the frontend it has.
            rs.SetField("FrontendID", int64_t{FrontendID});
            FrontendVersionID = static_cast<int32_t>(Jet::ToLong(rs.Field("FrontendVersionID")));
        } else {
            rs.Edit();
        }
        rs.SetField("FriendlyVersionNumber", FriendlyVersionNumber);
        rs.SetField("VersionDescription", Util::NullIfEmpty(VersionDescription));
        rs.SetField("VersionNotes", Util::NullIfEmpty(VersionNotes));
        rs.SetField("CommitDate", HasCommitDate() ? Jet::Value{CommitDate} : Jet::Value{});
        rs.SetField("Released", Released);
        rs.SetField("RequiredUpdate", RequiredUpdate);
        rs.SetField("Revoked", Revoked);
        rs.Update();
    } catch (...) {
        // A failed add may already have taken a number for a row that was never written; a record
        // that came in with 0 goes back to 0.
        FrontendVersionID = formerVersionID;
        if (rs.GetEditMode() != Jet::EditMode::None) {
            try {
                rs.CancelUpdate();
            } catch (...) {
                // The error that brought us here is the one to raise.
            }
        }
        throw;
    }
}
