/*
 * Checks a growing list of strings: how its storage grows and shrinks, adding with and without
 * duplicates, access by index, splitting and joining, searching and sorting. HighestReserved is
 * the last index with storage, so an empty list has -1, and the tests hold it apart from Count.
 * Comparison is either exact or without regard to case. Errors are expected in two forms, thrown
 * to the caller or recorded in a ReportCapture, and the tests check which one applies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ErrorRecord.h"
#include "ReportCapture.h"
#include "StringVector.h"
#include "support/RaisedError.h"

namespace {
StringVector Make(std::initializer_list<const char*> items) {
    StringVector sv;
    for (const char* item : items) sv.Add(item);
    return sv;
}

// Reads through Item up to Count, so reserved but unused positions stay out of the comparison.
std::vector<std::string> Items(const StringVector& sv) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < sv.Count(); ++i) items.push_back(sv.Item(i));
    return items;
}

using Strings = std::vector<std::string>;
}  // namespace

TEST(StringVector, StorageGrowsBy100ThenDoubles) {
    struct Case {
        int adds;
        int32_t highestReserved;
    };
    // Growth works on the highest index, not on the size. Add number 101 finds 99, which is not
    // above 100, and adds 100 to reach 199. Add number 201 finds 199 and doubles it to 398.
    // Indexes 0 to 398 hold 399 items, so the next change comes at 400, to 796.
    const Case cases[] = {{0, -1}, {1, 99}, {100, 99}, {101, 199}, {200, 199}, {201, 398}, {399, 398}, {400, 796}};
    for (const Case& c : cases) {
        StringVector sv;
        for (int i = 0; i < c.adds; ++i) EXPECT_EQ(sv.Add(std::to_string(i)), i);
        EXPECT_EQ(sv.Count(), c.adds);
        EXPECT_EQ(sv.HighestReserved(), c.highestReserved) << c.adds << " adds";
    }
}

TEST(StringVector, RemoveCutsStorageToCountAndClearReleasesIt) {
    StringVector sv;
    for (int i = 0; i < 150; ++i) sv.Add(std::to_string(i));
    ASSERT_EQ(sv.HighestReserved(), 199);
    // Removing one item also drops the spare room: 149 items are left, so the highest index falls
    // from 199 to 148.
    sv.Remove(0);
    EXPECT_EQ(sv.Count(), 149);
    EXPECT_EQ(sv.HighestReserved(), 148);
    EXPECT_EQ(sv.Item(0), "1");
    sv.Add("x");  // full again: 148 > 100, so it doubles
    EXPECT_EQ(sv.HighestReserved(), 296);
    sv.Clear();
    EXPECT_EQ(sv.Count(), 0);
    EXPECT_EQ(sv.HighestReserved(), -1);

    StringVector one = Make({"only"});
    // Removing the last item leaves the same state as Clear, with no storage at all.
    one.Remove(0);
    EXPECT_EQ(one.Count(), 0);
    EXPECT_EQ(one.HighestReserved(), -1);
}

TEST(StringVector, RemoveOutsideTheListIsIgnoredSilently) {
    ReportCapture reports;
    StringVector sv = Make({"a", "b"});
    sv.Remove(-1);
    // 2 is one past the last item. Unlike Item, Remove neither throws nor reports for such an
    // index.
    sv.Remove(2);
    EXPECT_EQ(Items(sv), (Strings{"a", "b"}));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(StringVector, DuplicateModes) {
    struct Case {
        const char* text;
        bool allowDupes;
        CompareMode mode;
        // What Add returns: the place of the new item, or the place of the existing one when a
        // duplicate is refused.
        int32_t position;
        int32_t count;
    };
    const Case cases[] = {
        {"a", true, CompareMode::Binary, 1, 2},   // duplicates allowed: always appended
        {"a", false, CompareMode::Binary, 0, 1},  // exact duplicate refused
        {"A", false, CompareMode::Text, 0, 1},    // same text in another case refused in text mode
        {"A", false, CompareMode::Binary, 1, 2},  // ... but added in exact mode
        {"b", false, CompareMode::Text, 1, 2},
    };
    for (const Case& c : cases) {
        StringVector sv = Make({"a"});
        EXPECT_EQ(sv.Add(c.text, c.allowDupes, c.mode), c.position) << c.text;
        EXPECT_EQ(sv.Count(), c.count) << c.text;
    }
    StringVector names = Make({"Łukasz"});
    // Text mode also has to fold letters outside ASCII, here "Ł" and "ł".
    EXPECT_EQ(names.Add("łUKASZ", false, CompareMode::Text), 0);
    EXPECT_EQ(names.Add("łUKASZ", false, CompareMode::Binary), 1);
}

TEST(StringVector, ItemOutsideTheListRaisesError9ToTheCaller) {
    ReportCapture reports;
    StringVector sv = Make({"a", "b", "c"});  // 100 positions reserved, 3 items
    // The limit is Count and not the storage: 3 and 99 lie inside the reserved positions and must
    // still fail.
    for (const int32_t index : {-1, 3, 99, 100}) {
        EXPECT_EQ(ErrorNumberOf([&] { (void)sv.Item(index); }), 9) << "read at " << index;
        EXPECT_THROW(sv.SetItem(index, "x"), QAVError);
    }
    EXPECT_EQ(reports.Count(), 0u);  // Item has no handler of its own
    // The index operator gives a reference, so the assignment changes the list itself.
    sv[1] = "B";
    sv.SetItem(2, "C");
    EXPECT_EQ(Items(sv), (Strings{"a", "B", "C"}));
}

TEST(StringVector, Reverse) {
    const std::vector<std::pair<Strings, Strings>> cases = {
        {{}, {}}, {{"a"}, {"a"}}, {{"a", "b"}, {"b", "a"}}, {{"a", "b", "c"}, {"c", "b", "a"}},
        {{"1", "2", "3", "4"}, {"4", "3", "2", "1"}}};
    for (const auto& [input, expected] : cases) {
        StringVector sv;
        for (const auto& s : input) sv.Add(s);
        sv.Reverse();
        EXPECT_EQ(Items(sv), expected);
    }
}

TEST(StringVector, FromStringSplitsAtOneCharacter) {
    struct Case {
        std::string text, delimiter;
        Strings expected;
    };
    // A delimiter works only if it is exactly one character, though that character may take
    // several bytes. An empty or longer one leaves the text whole. Empty parts are kept, and an
    // empty text gives one empty item, not an empty list.
    const Case cases[] = {
        {"", ",", {""}},
        {"a", ",", {"a"}},
        {"a||b|", "|", {"a", "", "b", ""}},
        {"|", "|", {"", ""}},
        {"a, b, c", ", ", {"a, b, c"}},  // two characters never match
        {"a,b", "", {"a,b"}},
        {"aébéc", "é", {"a", "b", "c"}},  // one character of two bytes
        {"Łukasz\tAnn", "\t", {"Łukasz", "Ann"}},
    };
    for (const Case& c : cases) {
        StringVector sv = Make({"old", "items", "go"});
        sv.FromString(c.text, c.delimiter);
        EXPECT_EQ(Items(sv), c.expected) << c.text;
        EXPECT_EQ(sv.HighestReserved(), sv.Count() - 1) << "storage of exactly count positions";
    }
}

TEST(StringVector, ToStringJoinsWithoutEscaping) {
    EXPECT_EQ(StringVector().ToString(","), "");
    EXPECT_EQ(Make({"one"}).ToString(","), "one");
    // An item that holds the delimiter is joined as it is, so "a,b,c," would split into four items
    // although it came from three.
    EXPECT_EQ(Make({"a", "b,c", ""}).ToString(","), "a,b,c,");
    EXPECT_EQ(Make({"a", "b"}).ToString(" and "), "a and b");
    StringVector round;
    // The way back works here because no item contains "|"; the empty one in the middle survives.
    round.FromString(Make({"x", "", "y"}).ToString("|"), "|");
    EXPECT_EQ(Items(round), (Strings{"x", "", "y"}));
}

TEST(StringVector, FindAndContains) {
    ReportCapture reports;
    const StringVector sv = Make({"a", "B", "a", "b"});
    EXPECT_EQ(sv.Find(0, "a"), 0);
    EXPECT_EQ(sv.Find(1, "a"), 2);
    EXPECT_EQ(sv.Find(0, "b"), 3);
    EXPECT_EQ(sv.Find(0, "b", CompareMode::Text), 1);
    // A start past the end simply finds nothing, with no report; a negative start is treated
    // differently below.
    EXPECT_EQ(sv.Find(5, "a"), -1);
    EXPECT_EQ(sv.Find(4, "a"), -1);
    EXPECT_TRUE(sv.Contains("B"));
    EXPECT_FALSE(sv.Contains("A"));
    EXPECT_TRUE(sv.Contains("A", CompareMode::Text));
    EXPECT_EQ(reports.Count(), 0u);

    EXPECT_EQ(sv.Find(-1, "a"), -1);  // a negative start is reported, not a match
    // An assertion, because the next line needs a report to read.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Heading(), "Error 0x00000009 from StringVector.Find");
}

TEST(StringVector, RemoveStringRemovesEveryExactMatch) {
    // Matches sit at the start, in the middle and at the end, so removal has to cope with the
    // indexes that move. "X" stays because the comparison is exact.
    StringVector sv = Make({"x", "a", "X", "x", "b", "x"});
    sv.RemoveString("x");
    EXPECT_EQ(Items(sv), (Strings{"a", "X", "b"}));
    sv.RemoveString("nothing");
    EXPECT_EQ(sv.Count(), 3);
}

TEST(StringVector, SortPlainInBothModes) {
    StringVector exact = Make({"b", "a", "B", "A", "_", "é", "1"});
    exact.Sort();
    // Exact mode follows byte values: digits, capitals, "_", small letters, then "é", whose first
    // byte is above all of ASCII.
    EXPECT_EQ(Items(exact), (Strings{"1", "A", "B", "_", "a", "b", "é"}));

    StringVector text = Make({"b", "A", "a"});
    text.Sort(CompareMode::Text);
    // "A" and "a" are equal in text mode and may come in either order, so only the place of "b" is
    // certain.
    EXPECT_EQ(text.Item(2), "b");

    StringVector folded = Make({"Zebra", "łoś", "apple", "Łania", "Mango"});
    folded.Sort(CompareMode::Text);
    // Case is ignored for "Ł" as well, so "Łania" and "łoś" are ordered by their second letter.
    // Both come after "Zebra", because the letter is not sorted as an "L".
    EXPECT_EQ(Items(folded), (Strings{"apple", "Mango", "Zebra", "Łania", "łoś"}));
}

TEST(StringVector, SortKeepsEveryItemOnLargeListsWithDuplicates) {
    // The fixed seed gives the same lists on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const int size : {2, 3, 17, 1000, 40000}) {
        for (const CompareMode mode : {CompareMode::Binary, CompareMode::Text}) {
            StringVector sv;
            Strings expected;
            for (int i = 0; i < size; ++i) {
                // One to three letters out of five allow at most 5 + 25 + 125 = 155 different
                // strings, so the large lists consist mostly of duplicates.
                std::string s(1 + rng() % 3, 'a');
                for (char& c : s) c = "aAbBc"[rng() % 5];
                sv.Add(s);
                expected.push_back(s);
            }
            sv.Sort(mode);
            Strings got = Items(sv);
            for (size_t i = 1; i < got.size(); ++i) {
                ASSERT_LE(StringVector::CompareText(got[i - 1], got[i], mode), 0) << size << " at " << i;
            }
            // Equal items may come in any order in text mode, so both lists are brought into one
            // exact order first. The comparison then shows that nothing was lost, doubled or
            // altered.
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << size;
        }
    }
    StringVector same;
    // Equal keys throughout are a hard case for a sort that partitions, as they can lead to very
    // uneven parts or deep recursion.
    for (int i = 0; i < 5000; ++i) same.Add("same");
    same.Sort();
    EXPECT_EQ(same.Count(), 5000);
}

TEST(StringVector, SortPathsGroupsByFolderThenName) {
    struct Case {
        Strings input;
        bool directoriesFirst;
        Strings expected;
    };
    // Items are grouped by their folder, and the flag only decides whether names without a folder
    // come last or first. Inside "z" the file "z/b" precedes "z/a/deep" for both values of the
    // flag, since folder "z" sorts before folder "z/a".
    const Case cases[] = {
        {{"b.txt", "sub/a.txt", "A.txt"}, true, {"sub/a.txt", "A.txt", "b.txt"}},
        {{"b.txt", "sub/a.txt", "A.txt"}, false, {"A.txt", "b.txt", "sub/a.txt"}},
        {{"z/b", "Y/c", "y/A", "top", "z/a/deep"}, true, {"y/A", "Y/c", "z/b", "z/a/deep", "top"}},
        {{"z/b", "y/c", "top", "z/a/deep"}, false, {"top", "y/c", "z/b", "z/a/deep"}},
    };
    for (const Case& c : cases) {
        StringVector sv;
        for (const auto& s : c.input) sv.Add(s);
        sv.SortPaths(c.directoriesFirst);
        Strings got = Items(sv);
        // "Y/c" and "y/A" share a folder without regard to case; order by name inside it.
        EXPECT_EQ(got, c.expected);
    }
}

TEST(StringVector, CopyIsIndependentAndAppendTakesTheCountOnce) {
    StringVector sv = Make({"a", "b"});
    StringVector copy = sv.Copy();
    // Written to the copy only; the original must keep its "a".
    copy[0] = "changed";
    EXPECT_EQ(sv.Item(0), "a");

    // Appending a list to itself ends only if the count is read before the loop. Read anew on each
    // pass, it would grow with every added item.
    sv.Append(sv);
    EXPECT_EQ(Items(sv), (Strings{"a", "b", "a", "b"}));

    StringVector files = Make({"Main.mdb", "help.chm"});
    // "main.MDB" and "Help.chm" match existing items when case is ignored and are skipped. The
    // first spelling stays, and only "extra.dll" is added.
    files.Append(Make({"main.MDB", "extra.dll", "Help.chm"}), false, CompareMode::Text);
    EXPECT_EQ(Items(files), (Strings{"Main.mdb", "help.chm", "extra.dll"}));
}
