// Values as stored and read back, and text compared without regard to case.
#include <gtest/gtest.h>

#include <optional>

#include "JetTestUtil.h"
#include "platform/jet/TextCompare.h"
#include "support/TempDir.h"

namespace {
class JetValues : public ::testing::Test {
protected:
    void SetUp() override {
        db = Jet::Database::Create(dir / "t.db");
        db->ExecuteScript(
            "CREATE TABLE People (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT(50) COLLATE UNOCASE, "
            "Active YESNO NOT NULL DEFAULT 0, Born DATETIME, Size CURRENCY, Note LONGTEXT COLLATE UNOCASE);"
            "CREATE UNIQUE INDEX \"People.Name\" ON People (Name);");
    }
    TempDir dir;
    std::shared_ptr<Jet::Database> db;
};

TEST_F(JetValues, BoundValuesComeBackWithTheirKinds) {
    const int64_t big = 5'000'000'000;  // a file size above 4 GB stays exact
    db->Execute("INSERT INTO People (Name, Active, Born, Size, Note) VALUES (?, ?, ?, ?, ?)",
                {std::string("O'Brien; DROP TABLE People"), true, Jet::MakeDate(2003, 4, 5, 6, 7, 8), big,
                 Jet::Null{}});
    auto rs = db->OpenRecordset("SELECT * FROM People WHERE Name = ?", {std::string("o'brien; drop table people")});
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->Field("Name"), Jet::Value(std::string("O'Brien; DROP TABLE People")));
    EXPECT_EQ(rs->Field("active"), Jet::Value(true));  // Yes/No reads as a Boolean; names ignore case
    EXPECT_EQ(rs->Field("Born"), Jet::Value(Jet::Date{"2003-04-05 06:07:08"}));
    EXPECT_EQ(rs->Field("Size"), Jet::Value(big));
    EXPECT_TRUE(Jet::IsNull(rs->Field("Note")));
    EXPECT_EQ(rs->Field(0), Jet::Value(int64_t{1}));
    EXPECT_EQ(db->TableNames(), std::vector<std::string>{"People"});
}

// A date column hands back whatever text it holds: a date keeps it as it
// came, short or past the stored form's length, through copies that outlive
// their original, assignments over a date of another length, a move, and
// the column again.
TEST_F(JetValues, ADateKeepsItsTextThroughCopiesAndTheColumn) {
    const std::string texts[] = {"", "2003-04-05 06:07:08", "31/01/2026", "2003-04-05 06:07:08.123",
                                 "2003-04-05T06:07:08.123456789+01:00, a text past the stored form"};
    for (const std::string& text : texts) {
        std::optional<Jet::Date> original(std::in_place, text);
        Jet::Date copy(*original);
        original.reset();
        EXPECT_EQ(copy.Text(), text);
        for (const std::string& other : texts) {
            Jet::Date assigned(other);
            assigned = copy;
            EXPECT_EQ(assigned.Text(), text) << "over \"" << other << '"';
            EXPECT_EQ(assigned == Jet::Date(other), text == other) << text << " and " << other;
        }
        const Jet::Date moved(std::move(copy));
        EXPECT_EQ(moved.Text(), text);
        db->Execute("INSERT INTO People (Name, Born) VALUES (?, ?)", {"born " + text, moved});
        auto rs = db->OpenRecordset("SELECT Born FROM People WHERE Name = ?", {"born " + text});
        ASSERT_FALSE(rs->IsEOF());
        EXPECT_EQ(rs->Field(0), Jet::Value(moved)) << text;
    }
}

TEST_F(JetValues, TextComparesWithoutCaseBeyondAscii) {
    db->Execute("INSERT INTO People (Name) VALUES (?)", {std::string("émile")});
    db->Execute("INSERT INTO People (Name) VALUES (?)", {std::string("Zoë")});
    db->Execute("INSERT INTO People (Name) VALUES (?)", {std::string("ÅSA")});
    EXPECT_EQ(CountRows(*db, "SELECT * FROM People WHERE Name = ?", {std::string("ÉMILE")}), 1);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM People WHERE Name LIKE ?", {std::string("ZOË%")}), 1);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM People WHERE Name LIKE ?", {std::string("_sa")}), 1);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM People WHERE Name LIKE 'x!%' ESCAPE '!'"), 0);
    // The unique index uses the same comparison: a name differing only in case is a duplicate.
    EXPECT_EQ(JetErrorOf([&] { db->Execute("INSERT INTO People (Name) VALUES (?)", {std::string("ÉMILE")}); }),
              Jet::Err::DuplicateKey);
    auto rs = db->OpenRecordset("SELECT Name FROM People ORDER BY Name");
    std::vector<std::string> order;
    for (; !rs->IsEOF(); rs->MoveNext()) order.push_back(Jet::ToText(rs->Field(0)));
    // Order: by folded character codes (stable across machines and locales).
    EXPECT_EQ(order, (std::vector<std::string>{"Zoë", "ÅSA", "émile"}));
}

// A date's text has fixed widths, zero-filled; parts beyond a field's width
// are written whole, as a formatted print writes them.
TEST(JetDates, ADateFromItsPartsIsWrittenInTheStoredForm) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    const Case cases[] = {
        {2003, 4, 5, 6, 7, 8, "2003-04-05 06:07:08"},
        {1999, 12, 31, 23, 59, 59, "1999-12-31 23:59:59"},
        {0, 1, 1, 0, 0, 0, "0000-01-01 00:00:00"},
        {999, 10, 9, 10, 10, 10, "0999-10-09 10:10:10"},
        {9999, 99, 99, 99, 99, 99, "9999-99-99 99:99:99"},
        {10000, 1, 2, 3, 4, 5, "10000-01-02 03:04:05"},
        {-1, 1, 1, 0, 0, 0, "-001-01-01 00:00:00"},
        {2026, 100, 1, 0, -5, 0, "2026-100-01 00:-5:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Jet::MakeDate(c.year, c.month, c.day, c.hour, c.minute, c.second).Text(), c.text) << c.text;
    EXPECT_EQ(Jet::MakeDate(2026, 12, 18).Text(), "2026-12-18 00:00:00");
}

TEST(JetText, CompareAndLikeCases) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    for (const Case& c : {Case{"abc", "ABC", 0}, Case{"ÉMILE", "émile", 0}, Case{"straße", "STRASSE", 1},
                          Case{"Ωmega", "ωMEGA", 0}, Case{"a", "b", -1}, Case{"ab", "a", 1}, Case{"", "", 0},
                          Case{"\xff", "\xfe", 1}, Case{"DOM\\user0001", "dom\\USER0002", -1},
                          Case{"Z", "a", 1}, Case{"[", "A", -1}, Case{"a\xc3\xa9x", "A\xc3\x89X", 0},
                          Case{"\xc3\xa9", "z", 1}, Case{"abc\xff", "ABC\xfe", 1}, Case{"abc", "abcd", -1}}) {
        const int r = Jet::CompareText(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(Jet::LikeText("%ÉM_LE", "chez émile"));
    EXPECT_FALSE(Jet::LikeText("ém_le", "émle"));
    EXPECT_TRUE(Jet::LikeText("100!%", "100%", U'!'));
    EXPECT_FALSE(Jet::LikeText("100!%", "1000", U'!'));
}
}  // namespace
