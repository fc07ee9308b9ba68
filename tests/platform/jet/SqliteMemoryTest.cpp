// SQLite's memory methods: a large block freed is handed out again to a
// request it fits, and a database written through them inside a
// transaction (statement journals and all) holds what was written. What a
// thread or a connection gone idle gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JetTestUtil.h"
#include "platform/jet/ScopedTransaction.h"
#include "platform/jet/SqliteMemory.h"
#include "support/TempDir.h"

namespace Memory = Jet::SqliteMemory;

TEST(SqliteMemory, ALargeBlockFreedServesTheNextRequestItFits) {
    // A statement journal's chunk, freed at its statement's end and asked for by the next.
    void* chunk = Memory::Allocate(65544);
    ASSERT_NE(chunk, nullptr);
    Memory::Free(chunk);
    void* next = Memory::Allocate(65544);
    EXPECT_EQ(next, chunk);
    Memory::Free(next);
    // Not to a request it would serve with most of itself unused, nor past what is kept.
    void* small = Memory::Allocate(4096);
    EXPECT_NE(small, next);
    EXPECT_GE(Memory::SizeOf(small), 4096);
    Memory::Free(small);
    void* huge = Memory::Allocate(static_cast<int>(Memory::LargestKeptBytes) + 4096);
    Memory::Free(huge);
    void* again = Memory::Allocate(static_cast<int>(Memory::LargestKeptBytes) + 4096);
    EXPECT_GE(Memory::SizeOf(again), static_cast<int>(Memory::LargestKeptBytes) + 4096);
    Memory::Free(again);
}

// A statement's small blocks, made and freed again at each step.
TEST(SqliteMemory, SmallBlocksFreedServeTheNextRequestsTheyHaveRoomFor) {
    Memory::ReleaseKept();
    void* block = Memory::Allocate(104);
    Memory::Free(block);
    EXPECT_EQ(Memory::KeptCount(), 1);
    // The allocator may hand out more room than asked (a free chunk too small
    // to split): the block serves requests up to the room it has.
    void* again = Memory::Allocate(Memory::SizeOf(block));
    EXPECT_EQ(again, block);
    Memory::Free(again);
    void* larger = Memory::Allocate(400);
    EXPECT_NE(larger, block) << "a block serves only requests it has room for";
    EXPECT_GE(Memory::SizeOf(larger), 400);
    Memory::Free(larger);
    // Every size up to the small bound gets a block with its room, whole.
    for (int bytes = 1; bytes <= static_cast<int>(Memory::SmallBytes); bytes += 7) {
        void* sized = Memory::Allocate(bytes);
        ASSERT_GE(Memory::SizeOf(sized), bytes);
        std::memset(sized, 0x5a, static_cast<size_t>(bytes));
        Memory::Free(sized);
    }
    // A burst of blocks of one room: at most SmallKeptOfClass of them stay.
    // Blocks the allocator gave more room than the first are set aside, as
    // they would be kept among another size's.
    Memory::ReleaseKept();
    std::vector<void*> burst{Memory::Allocate(40)};
    std::vector<void*> roomier;
    while (burst.size() < Memory::SmallKeptOfClass + 10u) {
        void* each = Memory::Allocate(40);
        (Memory::SizeOf(each) == Memory::SizeOf(burst.front()) ? burst : roomier).push_back(each);
    }
    for (void* each : roomier) Memory::Free(each);
    Memory::ReleaseKept();
    for (void* each : burst) Memory::Free(each);
    EXPECT_EQ(Memory::KeptCount(), Memory::SmallKeptOfClass);
    Memory::ReleaseKept();
    EXPECT_EQ(Memory::KeptCount(), 0);
}

TEST(SqliteMemory, AThreadGoneIdleGivesItsKeptBlocksBack) {
    Memory::Free(Memory::Allocate(65544));
    ASSERT_GE(Memory::KeptCount(), 1);
    Memory::ReleaseKept();
    EXPECT_EQ(Memory::KeptCount(), 0);
    // Blocks freed afterwards are kept again.
    Memory::Free(Memory::Allocate(65544));
    EXPECT_EQ(Memory::KeptCount(), 1);
    Memory::ReleaseKept();
}

TEST(SqliteMemory, ADatabaseWrittenThroughThemInsideATransactionHoldsItsRows) {
    // This test's process has not used SQLite yet: the methods are taken.
    ASSERT_TRUE(Memory::Install());
    TempDir dir;
    auto db = Jet::Database::Create(dir / "t.db");
    // The trigger makes every insert keep a statement journal inside the transaction.
    db->ExecuteScript(
        "CREATE TABLE Rows (Name TEXT);"
        "CREATE TABLE Counts (Total INTEGER);"
        "INSERT INTO Counts VALUES (0);"
        "CREATE TRIGGER Counted AFTER INSERT ON Rows BEGIN UPDATE Counts SET Total = Total + 1; END;");
    {
        Jet::ScopedTransaction transaction(db);
        for (int i = 0; i < 2000; ++i) db->Execute("INSERT INTO Rows (Name) VALUES (?)", {std::string(300, 'x')});
        transaction.Commit();
    }
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Rows"), 2000);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Counts WHERE Total = 2000"), 1);
}

TEST(SqliteMemory, ADatabaseReleasedKeepsNeitherItsPagesNorItsIdleStatements) {
    TempDir dir;
    auto db = Jet::Database::Create(dir / "t.db");
    db->ExecuteScript("CREATE TABLE Rows (Name TEXT);");
    {
        Jet::ScopedTransaction transaction(db);
        for (int i = 0; i < 2000; ++i) db->Execute("INSERT INTO Rows (Name) VALUES (?)", {std::string(300, 'x')});
        transaction.Commit();
    }
    ASSERT_EQ(CountRows(*db, "SELECT * FROM Rows"), 2000);
    const int64_t pages = db->CacheBytes();
    // Statements of texts of their own, each prepared once and kept.
    for (int i = 0; i < 200; ++i)
        db->Execute("UPDATE Rows SET Name = Name WHERE rowid = " + std::to_string(i) + " AND Name <> 'z'");
    const int64_t held = db->CacheBytes();
    ASSERT_GT(pages, int64_t{256 * 1024});
    const int64_t statements = held - pages;
    ASSERT_GT(statements, int64_t{128 * 1024});
    db->ReleaseMemory();
    EXPECT_LT(db->CacheBytes(), statements / 4) << "of " << pages << " in pages and " << statements << " in statements";
    // What was let go is read and prepared again at the next use.
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Rows"), 2000);
    db->Execute("INSERT INTO Rows (Name) VALUES (?)", {std::string("y")});
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Rows WHERE Name = 'y'"), 1);
}
