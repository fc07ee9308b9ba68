// Table, field and index definitions with their properties, and relations.
#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "support/TempDir.h"

namespace {
using namespace Jet;

// Frontends 1 and 2 have two deployments and one. The tables are not tied together at first, so a
// test that wants the rule enforced adds a relation itself.
class JetSchema : public ::testing::Test {
protected:
    void SetUp() override {
        db = Database::Create(dir / "t.db");
        db->ExecuteScript(
            "CREATE TABLE Frontends (FrontendID INTEGER PRIMARY KEY AUTOINCREMENT, FrontendName TEXT(255) COLLATE "
            "UNOCASE);"
            "CREATE TABLE DeployedFrontends (FrontendID LONG, WorkstationID LONG);"
            "INSERT INTO Frontends (FrontendName) VALUES ('A'), ('B');"
            "INSERT INTO DeployedFrontends VALUES (1, 10), (1, 11), (2, 12);");
    }
    TempDir dir;
    std::shared_ptr<Database> db;
};

TEST_F(JetSchema, NewTableWithAutomaticNumberIndexesAndProperties) {
    // The definition is put together field by field and handed over as a whole by AppendTableDef.
    TableDef table = db->CreateTableDef("Groups");
    Field id = table.CreateField("GroupID", FieldType::Long);
    id.SetAttributes(FieldAttribute::AutoIncrement);
    table.AppendField(id);
    Field name = table.CreateField("GroupName", FieldType::Text, 100);
    // Set before the field is stored; on a field that already exists in a table, SetRequired is
    // refused.
    name.SetRequired(true);
    name.AppendProperty("UnicodeCompression", FieldType::Boolean, true);
    table.AppendField(name);
    Field flag = table.CreateField("Flag", FieldType::Boolean);
    flag.SetDefaultValue(false);
    table.AppendField(flag);
    Index index = table.CreateIndex("GroupName");
    index.Fields = {"GroupName"};
    index.Unique = true;
    table.AppendIndex(index);
    db->AppendTableDef(table);

    // Table names are found without regard to case. What follows is read back from the stored
    // definition, not from the object built above.
    const TableDef stored = db->GetTableDef("groups");
    const auto fields = stored.Fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].Type(), FieldType::Long);
    // Tests the one bit, as other attributes may be set beside it.
    EXPECT_TRUE(fields[0].Attributes() & FieldAttribute::AutoIncrement);
    EXPECT_EQ(fields[1].Size(), 100);
    EXPECT_TRUE(fields[1].Required());
    EXPECT_EQ(fields[1].Property("UnicodeCompression"), Value(true));
    EXPECT_EQ(fields[2].Type(), FieldType::Boolean);
    // The default was given as false and comes back as the number 0.
    EXPECT_EQ(fields[2].DefaultValue(), Value(int64_t{0}));
    bool haveUnique = false;
    // Looked up by name, so the check does not depend on which other indexes the table has or on
    // their order.
    for (const auto& i : stored.Indexes())
        if (i.Name == "GroupName") haveUnique = i.Unique && i.Fields == std::vector<std::string>{"GroupName"};
    EXPECT_TRUE(haveUnique);

    db->Execute("INSERT INTO Groups (GroupName) VALUES (?)", {std::string("Everyone")});
    // Clashes with "Everyone", so a text field made through a definition compares without case, as
    // the scripted tables do.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("INSERT INTO Groups (GroupName) VALUES ('EVERYONE')"); }), Err::DuplicateKey);
    // GroupName is left out of this insert, and it was marked as required.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("INSERT INTO Groups (Flag) VALUES (1)"); }), Err::FieldRequired);
    EXPECT_EQ(JetErrorOf([&] { db->AppendTableDef(table); }), Err::TableExists);
}

TEST_F(JetSchema, DatabasePropertiesApartFromFieldPropertiesAndReadWithoutWriting) {
    // Reading from a file that has no properties yet neither fails nor adds
    // the property table to it.
    EXPECT_FALSE(db->HasProperty("AccessVersion"));
    EXPECT_EQ(JetErrorOf([&] { db->Property("AccessVersion"); }), Err::PropertyNotFound);
    // Asks SQLite's own catalogue, because TableNames does not list the property table.
    EXPECT_EQ(CountRows(*db, "SELECT name FROM sqlite_schema WHERE name = 'tessaly_properties'"), 0);

    // A field property of the same name is not the database's.
    TableDef table = db->GetTableDef("Frontends");
    Field name = table.GetField("FrontendName");
    name.AppendProperty("AccessVersion", FieldType::Text, std::string("field"));
    EXPECT_FALSE(db->HasProperty("AccessVersion"));

    db->AppendProperty("AccessVersion", FieldType::Text, std::string("08.50"));
    db->AppendProperty("Compacted", FieldType::Boolean, true);
    EXPECT_TRUE(db->HasProperty("accessversion"));
    EXPECT_EQ(db->Property("ACCESSVERSION"), Value(std::string("08.50")));
    EXPECT_EQ(db->Property("Compacted"), Value(true));
    // Adding the database's property of that name leaves the field's value as it was.
    EXPECT_EQ(name.Property("AccessVersion"), Value(std::string("field")));
    EXPECT_EQ(JetErrorOf([&] { db->AppendProperty("AccessVersion", FieldType::Text, std::string("09")); }),
              Err::AlreadyExists);
    // 99 is refused as a property type, whatever the value.
    EXPECT_EQ(JetErrorOf([&] { db->AppendProperty("Odd", 99, std::string("x")); }), Err::InvalidOperation);

    // Kept in the file, and no table of the database.
    db->Close();
    // Opened anew after the close, so the properties have to come from the file.
    auto reopened = Database::Open(dir / "t.db");
    EXPECT_EQ(reopened->Property("AccessVersion"), Value(std::string("08.50")));
    // The names come in alphabetical order, although Frontends was created first.
    EXPECT_EQ(reopened->TableNames(), (std::vector<std::string>{"DeployedFrontends", "Frontends"}));
}

TEST_F(JetSchema, FieldsAddedToAnExistingTable) {
    TableDef table = db->GetTableDef("Frontends");
    Field note = table.CreateField("CloseMessage", FieldType::Memo);
    note.SetAllowZeroLength(false);
    // For a table that is already stored, appending changes it at once: the field is found by name
    // and SQL can use it straight away.
    table.AppendField(note);
    Field shown = table.GetField("closemessage");
    EXPECT_EQ(shown.Type(), FieldType::Memo);
    EXPECT_FALSE(shown.AllowZeroLength());
    // The ban on empty text holds for plain SQL too, not just for writes through a recordset.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("UPDATE Frontends SET CloseMessage = ''"); }), Err::ZeroLengthString);
    db->Execute("UPDATE Frontends SET CloseMessage = ? WHERE FrontendID = 1", {std::string("bye")});

    // Properties: appended once; a second append of the same name is refused.
    shown.AppendProperty("DisplayControl", FieldType::Integer, int64_t{106});
    // Fetched again by name, so the property is seen by other Field objects of the same column and
    // not just by the one that appended it.
    EXPECT_EQ(table.GetField("CloseMessage").Property("DisplayControl"), Value(int64_t{106}));
    EXPECT_EQ(JetErrorOf([&] { shown.AppendProperty("DisplayControl", FieldType::Integer, int64_t{1}); }),
              Err::AlreadyExists);
    EXPECT_EQ(JetErrorOf([&] { shown.Property("Nope"); }), Err::PropertyNotFound);
    // Whether a field is required is settled when it is stored and cannot be changed afterwards.
    EXPECT_EQ(JetErrorOf([&] { shown.SetRequired(true); }), Err::InvalidOperation);

    // The ordinal position decides the order of the definition's fields.
    shown.SetOrdinalPosition(0);
    // CloseMessage is at 0 and FrontendID at 5; FrontendName keeps its own position, which falls
    // between them.
    table.GetField("FrontendID").SetOrdinalPosition(5);
    std::vector<std::string> order;
    // Reads the definition afresh, so the order comes from what was stored.
    for (const auto& f : db->GetTableDef("Frontends").Fields()) order.push_back(f.Name());
    EXPECT_EQ(order, (std::vector<std::string>{"CloseMessage", "FrontendName", "FrontendID"}));

    // The name differs in case alone and still counts as taken.
    Field again = table.CreateField("closemessage", FieldType::Text);
    EXPECT_EQ(JetErrorOf([&] { table.AppendField(again); }), Err::AlreadyExists);
    Field counter = table.CreateField("Other", FieldType::Long);
    // SQLite numbers rows through an INTEGER PRIMARY KEY, and ALTER TABLE cannot add a primary key
    // column, so an existing table cannot gain one.
    counter.SetAttributes(FieldAttribute::AutoIncrement);
    EXPECT_EQ(JetErrorOf([&] { table.AppendField(counter); }), Err::InvalidOperation);
    // An index may share its name with a field; a second index of that name is refused.
    Index index = table.CreateIndex("CloseMessage");
    index.Fields = {"CloseMessage"};
    table.AppendIndex(index);
    EXPECT_EQ(JetErrorOf([&] { table.AppendIndex(index); }), Err::AlreadyExists);
}

TEST_F(JetSchema, RelationWithCascadingDelete) {
    Relation relation = db->CreateRelation("FrontendsDeployedFrontends", "Frontends", "DeployedFrontends",
                                           RelationAttribute::DeleteCascade | RelationAttribute::Left);
    // Each entry pairs a field of one table with a field of the other.
    relation.Fields = {{"FrontendID", "FrontendID"}};
    db->AppendRelation(relation);
    ASSERT_EQ(db->Relations().size(), 1u);
    // Both flags come back joined in one number, so neither is lost in storing.
    EXPECT_EQ(db->Relations()[0].Attributes, 0x1001000);
    EXPECT_EQ(JetErrorOf([&] { db->AppendRelation(relation); }), Err::AlreadyExists);

    // There is no frontend 7. Before the relation was appended, nothing tied this table to
    // Frontends.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("INSERT INTO DeployedFrontends VALUES (7, 1)"); }),
              Err::RelatedRecordRequired);
    db->Execute("DELETE FROM Frontends WHERE FrontendID = 1");
    // Deployments 10 and 11 belonged to frontend 1, so 12 is left.
    EXPECT_EQ(CountRows(*db, "DeployedFrontends"), 1);  // both rows of frontend 1 went with it
    // Cascading was asked for deletes, not for changed numbers, and frontend 2 still has
    // deployment 12.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("UPDATE Frontends SET FrontendID = 5 WHERE FrontendID = 2"); }),
              Err::RelatedRecords);

    db->DeleteRelation("frontendsdeployedfrontends");
    EXPECT_TRUE(db->Relations().empty());
    // The same insert was refused while the relation stood.
    db->Execute("INSERT INTO DeployedFrontends VALUES (7, 1)");
    EXPECT_EQ(JetErrorOf([&] { db->DeleteRelation("FrontendsDeployedFrontends"); }), Err::ItemNotFound);

    // Without cascading, a frontend that still has deployments cannot be deleted.
    relation.Attributes = 0;
    // This row has no frontend and would contradict the relation, so it goes before the relation
    // is put back.
    db->Execute("DELETE FROM DeployedFrontends WHERE FrontendID = 7");
    db->AppendRelation(relation);
    // Deployment 12 still refers to frontend 2, and with no attributes set it blocks the delete.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("DELETE FROM Frontends WHERE FrontendID = 2"); }), Err::RelatedRecords);
}

TEST_F(JetSchema, NestedTransactions) {
    db->BeginTrans();
    db->Execute("INSERT INTO Frontends (FrontendName) VALUES ('outer')");
    db->BeginTrans();
    db->Execute("INSERT INTO Frontends (FrontendName) VALUES ('inner')");
    // The level counts the transactions that are open inside one another, not the changes made.
    EXPECT_EQ(db->TransactionLevel(), 2);
    db->Rollback();  // only the inner work goes
    // The inner rollback left the outer transaction open, so it still has to be ended here, which
    // keeps 'outer'.
    db->CommitTrans();
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Frontends WHERE FrontendName IN ('outer', 'inner')"), 1);

    db->BeginTrans();
    db->Execute("DELETE FROM Frontends");
    // A recordset's changes belong to the same transaction as plain statements, so this row has to
    // vanish as well.
    auto rs = db->OpenRecordset("Frontends");
    rs->AddNew();
    rs->SetField("FrontendName", std::string("temp"));
    rs->Update();
    db->BeginTrans();
    db->Execute("INSERT INTO DeployedFrontends VALUES (1, 1)");
    // An inner commit merely hands its work to the outer transaction, whose rollback still undoes
    // it.
    db->CommitTrans();
    db->Rollback();  // the whole transaction: nothing of it is left
    // The two rows from SetUp and 'outer' from the first part make 3.
    EXPECT_EQ(CountRows(*db, "Frontends"), 3);
    EXPECT_EQ(CountRows(*db, "DeployedFrontends"), 3);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Frontends WHERE FrontendName = 'temp'"), 0);
    // Each BeginTrans above has been matched by now, so ending one more is an error.
    EXPECT_EQ(JetErrorOf([&] { db->CommitTrans(); }), Err::NoTransaction);
    EXPECT_EQ(JetErrorOf([&] { db->Rollback(); }), Err::NoTransaction);
}
}  // namespace

namespace {
TEST_F(JetSchema, TextLongerThanItsDeclaredSizeIsRefused) {
    // The file was made by a script: the sizes are enforced once it is opened.
    db->Close();
    db = Database::Open(dir / "t.db");
    const std::string fits(255, 'x'), tooLong(256, 'x');
    // 254 letters and one "é" of two bytes make 255 characters in 256 bytes, which still fits.
    const std::string wideText = std::string(254, 'x') + "\xC3\xA9";  // characters count, not bytes
    db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {fits});
    db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {wideText});
    EXPECT_EQ(JetErrorOf([&] { db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {tooLong}); }),
              Err::FieldTooSmall);
    // The limit holds for changed rows as well as for new ones.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("UPDATE Frontends SET FrontendName = ?", {tooLong}); }), Err::FieldTooSmall);
    // Caught by hand because the message is compared too, and JetErrorOf gives back just the
    // number.
    try {
        db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {std::string(400000, 'n')});
        // Without this, an insert that went through would let the test pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "The field is too small to accept the amount of data you attempted to add. Try inserting or "
                     "pasting less data.");
    }
    auto rs = db->OpenRecordset("Frontends");
    rs->AddNew();
    rs->SetField("FrontendName", tooLong);
    EXPECT_EQ(JetErrorOf([&] { rs->Update(); }), Err::FieldTooSmall);
    // The refused record is still pending, so it is dropped before the position moves on to the
    // edit.
    rs->CancelUpdate();
    rs->MoveFirst();
    rs->Edit();
    rs->SetField("FrontendName", tooLong);
    EXPECT_EQ(JetErrorOf([&] { rs->Update(); }), Err::FieldTooSmall);
    // None of the refused texts may have been stored, neither by the statements nor through the
    // recordset.
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Frontends WHERE length(FrontendName) > 255"), 0);

    // A field appended later is held to its size too; other columns are free.
    TableDef frontends = db->GetTableDef("Frontends");
    Field icon = frontends.CreateField("IconName", FieldType::Text, 10);
    frontends.AppendField(icon);
    // The size applies as soon as the field is appended, without opening the file again: 11
    // characters are refused and 10 accepted.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("UPDATE Frontends SET IconName = ?", {std::string(11, 'i')}); }),
              Err::FieldTooSmall);
    db->Execute("UPDATE Frontends SET IconName = ?", {std::string(10, 'i')});
    // WorkstationID is declared without a text size, so 1000 characters are not refused.
    db->Execute("INSERT INTO DeployedFrontends VALUES (?, ?)", {int64_t{1}, std::string(1000, '9')});
}
}  // namespace

// The schema's version holds while nothing is committed, whoever asks first
// (a caller or a recordset learning its statement), and moves with a change
// of a table's definition.
TEST_F(JetSchema, SchemaVersionHoldsUntilTheDefinitionsChange) {
    // Kept as the reference: the readings up to the CREATE TABLE have to repeat it.
    const int64_t before = db->SchemaVersion();
    ASSERT_GE(before, 0);
    EXPECT_EQ(db->SchemaVersion(), before);
    // Opening a recordset makes the engine look at the table's definition; doing so must not move
    // the version.
    EXPECT_EQ(CountRows(*db, "Frontends"), 2);
    EXPECT_EQ(db->SchemaVersion(), before);

    db->Execute("CREATE TABLE Notes (NoteID LONG, Note TEXT)");
    const int64_t after = db->SchemaVersion();
    // Asks for a different number and not for a particular step.
    EXPECT_NE(after, before);
    EXPECT_EQ(db->SchemaVersion(), after);
    // The new table can be read at once, so what was learnt under the former version does not
    // stand in the way, and reading leaves the new version as it is.
    EXPECT_EQ(CountRows(*db, "Notes"), 0);
    EXPECT_EQ(db->SchemaVersion(), after);
}
