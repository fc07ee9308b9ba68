/*
 * Checks a map from text to text that keeps its pairs in an array of slots, where a slot with an
 * empty key counts as free. Many expectations follow from that layout: the order of the text form,
 * the reuse of slots and keys that occur twice. The text form is tested in both directions, with
 * and without escaping, and access by slot number is tested at its borders.
 */
#include <gtest/gtest.h>

#include "ErrorRecord.h"
#include "ReportCapture.h"
#include "StringMap.h"
#include "support/RaisedError.h"

namespace {
// Walks the slots and not the pairs, so free slots appear as empty keys.
std::vector<std::string> SlotKeys(const StringMap& map) {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < map.SlotCount(); ++i) keys.push_back(map.Keys(i));
    return keys;
}

using Strings = std::vector<std::string>;
}  // namespace

TEST(StringMap, TextForm) {
    StringMap map;
    EXPECT_EQ(map.Size(), 0);
    EXPECT_EQ(map.Count(), 0);
    // A new map already has 11 slots, all free, so the slot count says nothing about how many
    // pairs there are.
    EXPECT_EQ(map.SlotCount(), 11);
    EXPECT_EQ(map.ToString(), "");
    map.Update("a", "1");
    map.SetItem("b", "2");
    EXPECT_EQ(map.ToString(), "a=1&b=2");
    EXPECT_EQ(map.ToString(": ", "\r\n"), "a: 1\r\nb: 2");
    map.Update("b", "x y&z");
    // Escaping applies to the text being written. The next line shows that the stored value still
    // has its blank and its "&".
    EXPECT_EQ(map.ToString("=", "&", true), "a=1&b=x+y%26z");
    EXPECT_EQ(map.ToString(), "a=1&b=x y&z");
    EXPECT_EQ(map.Size(), 2);
}

TEST(StringMap, EscapeWritesReservedCharactersAsHex) {
    // A blank becomes "+", so a real "+" has to be written as %2B to stay distinct. "%" is escaped
    // as well, which turns "%20" into "%2520". Letters outside ASCII are written byte by byte: "é"
    // is two bytes in UTF-8 and gives %C3%A9.
    const std::pair<std::string, std::string> cases[] = {
        {" ", "+"},          {"&", "%26"},        {"=", "%3D"},         {"%", "%25"},
        {"+", "%2B"},        {"\t", "%09"},       {"~", "%7E"},         {"}", "}"},
        {"!", "!"},          {"a-b_c.d/e", "a-b_c.d/e"},                {"[]?#", "%5B%5D%3F%23"},
        {"\"'<>:", "%22%27%3C%3E%3A"},            {"é", "%C3%A9"},      {"%20", "%2520"},
        {"a b  c", "a+b++c"},
    };
    for (const auto& [text, escaped] : cases) {
        StringMap map;
        map.Update("k", text);
        EXPECT_EQ(map.ToString("=", "&", true), "k=" + escaped) << text;
    }
}

TEST(StringMap, UnescapeDecodesEachPercentOnce) {
    // Decoded text is not decoded again: in "%2541" the %25 gives "%", the "41" stays, and the
    // result is "%41". A "%" without two hex digits after it is kept, and reading goes on with the
    // next character, so "%%41" gives "%A".
    const std::pair<std::string, std::string> cases[] = {
        {"%41", "A"},         {"%4", "%4"},       {"%", "%"},          {"a+b", "a b"},
        {"%2541", "%41"},     {"%4G", "%4G"},     {"%zz%41", "%zzA"},  {"%C3%A9", "é"},
        {"%6a%6A", "jj"},     {"100%", "100%"},   {"%%41", "%A"},
    };
    for (const auto& [text, plain] : cases) {
        StringMap map;
        map.FromString("k=" + text, "=", "&", true);
        EXPECT_EQ(map.Item("k"), plain) << text;
    }
    StringMap raw;
    // Without the last argument nothing is decoded, neither the "+" nor the "%41".
    raw.FromString("k=a+%41");
    EXPECT_EQ(raw.Item("k"), "a+%41");
}

TEST(StringMap, EscapedFormRoundTrips) {
    StringMap map;
    // The texts contain the separators "=" and "&" themselves, so the round trip works only if
    // they are escaped.
    map.Update("name with blanks", "Łukasz & Ann = 100% \"sure\"");
    map.Update("path", "C:\\x/y?z#1");
    map.Update("plus+", "a+b");
    StringMap back;
    back.FromString(map.ToString("=", "&", true), "=", "&", true);
    EXPECT_EQ(back.Size(), 3);
    EXPECT_EQ(back.Item("name with blanks"), "Łukasz & Ann = 100% \"sure\"");
    EXPECT_EQ(back.Item("path"), "C:\\x/y?z#1");
    EXPECT_EQ(back.Item("plus+"), "a+b");
}

TEST(StringMap, FromStringMakesOneSlotPerPart) {
    struct Case {
        std::string text, sep1, sep2;
        Strings keys, values;
    };
    // The text is cut at the second separator first, and each part then at its first "=" only, so
    // "a=1=2" gives the value "1=2". Empty parts keep a slot, which is why "a=1&&b=2&" makes four.
    const Case cases[] = {
        {"", "=", "&", {""}, {""}},
        {"flag", "=", "&", {"flag"}, {""}},
        {"a=1=2&b", "=", "&", {"a", "b"}, {"1=2", ""}},
        {"a=1&&b=2&", "=", "&", {"a", "", "b", ""}, {"1", "", "2", ""}},
        {"a:1;;b:2", ":", ";;", {"a", "b"}, {"1", "2"}},
        {"x=1&x=2", "=", "&", {"x", "x"}, {"1", "2"}},
    };
    for (const Case& c : cases) {
        StringMap map;
        // Present beforehand to show that FromString replaces the content and does not add to it.
        map.Update("old", "gone");
        map.FromString(c.text, c.sep1, c.sep2);
        ASSERT_EQ(map.SlotCount(), static_cast<int32_t>(c.keys.size())) << c.text;
        for (int32_t i = 0; i < map.SlotCount(); ++i) {
            EXPECT_EQ(map.Keys(i), c.keys[static_cast<size_t>(i)]) << c.text;
            EXPECT_EQ(map.Items(i), c.values[static_cast<size_t>(i)]) << c.text;
        }
        EXPECT_EQ(map.Item("old"), "") << c.text;
    }
    StringMap empty;
    empty.FromString("");
    // The single slot has an empty key and so does not count as a pair. The first Update below
    // fills it.
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Keys(0), "");
    empty.Update("a", "1");
    empty.Update("b", "2");  // no free slot: the array grows by one
    EXPECT_EQ(empty.SlotCount(), 2);

    StringMap twice;
    twice.FromString("x=1&x=2");
    EXPECT_EQ(twice.Item("x"), "2");  // the last slot with the key
}

TEST(StringMap, FreedSlotsAreReusedAndKeysMayRepeat) {
    StringMap map;
    map.Update("a", "1");
    map.Update("b", "2");
    map.Update("c", "3");
    EXPECT_TRUE(map.Remove("a"));
    EXPECT_FALSE(map.Remove("a"));
    // Takes slot 0, which "a" has left, so "d" comes before the older pairs in the text.
    map.Update("d", "4");
    EXPECT_EQ(map.ToString(), "d=4&b=2&c=3");
    const Strings slots = SlotKeys(map);
    EXPECT_EQ(Strings(slots.begin(), slots.begin() + 4), (Strings{"d", "b", "c", ""}));

    // A free slot before the key's own slot is taken first.
    StringMap dup;
    dup.Update("a", "1");
    dup.Update("b", "2");
    dup.Remove("a");
    dup.Update("b", "new");
    EXPECT_EQ(dup.ToString(), "b=new&b=2");
    EXPECT_EQ(dup.Item("b"), "2");
    // Removes the first match only. Slot 0 with "new" becomes free, and the older pair in slot 1
    // remains.
    EXPECT_TRUE(dup.Remove("b"));
    EXPECT_EQ(dup.ToString(), "b=2");
    EXPECT_EQ(dup.Item("missing"), "");
}

TEST(StringMap, SlotAccessOutsideTheArrayRaisesError9) {
    ReportCapture reports;
    StringMap map;
    // Key and value of a slot are set separately; together they make a pair that Item can find.
    // Slot 10 is the last of the 11.
    map.SetKeys(10, "last");
    map.SetItems(10, "slot");
    EXPECT_EQ(map.Item("last"), "slot");
    EXPECT_EQ(map.Keys(3), "");
    for (const int32_t index : {-1, 11}) {
        EXPECT_EQ(ErrorNumberOf([&] { (void)map.Keys(index); }), 9) << index;
        EXPECT_THROW((void)map.Items(index), QAVError);
        EXPECT_THROW(map.SetKeys(index, "x"), QAVError);
        EXPECT_THROW(map.SetItems(index, "x"), QAVError);
    }
    // The errors went to the caller as exceptions and none was reported along the way.
    EXPECT_EQ(reports.Count(), 0u);
    // Clear brings back the state of a new map: 11 free slots.
    map.Clear();
    EXPECT_EQ(map.SlotCount(), 11);
    EXPECT_EQ(map.Size(), 0);
}
