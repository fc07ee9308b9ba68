#pragma once
// The system's growable, 0-based list of strings (UTF-8 text): lists of file
// names, account and group names and the like. Sorting plain or path-aware,
// joining to and splitting from delimited text, searches exact or without
// regard to letter case. Storage grows as VectorStorage.h describes.
//
// A StringVector is a value: copying it copies the items. Members that the
// system traps report their failures to the central handler under
// "StringVector.<member>"; Add and Remove also pass them on to the caller.

#include <cstdint>
#include <string>

#include "VectorStorage.h"

// How two texts compare: Binary orders by character code and is equal only
// for identical texts; Text ignores letter case (Unicode case folding) and
// orders by the folded characters.
enum class CompareMode : int32_t { Binary = 0, Text = 1 };

class StringVector {
public:
    // The item at Index; error 9 outside 0 to Count - 1, raised to the caller.
    const std::string& Item(int32_t Index) const;
    void SetItem(int32_t Index, const std::string& NewText);
    std::string& operator[](int32_t Index);
    const std::string& operator[](int32_t Index) const { return Item(Index); }

    void Clear();
    // Removes the item at Index (ignored outside 0 to Count - 1); later items move down.
    void Remove(int32_t Index);
    int32_t Count() const { return m_storage.Count(); }
    // Last position of the storage, -1 when none is reserved.
    int32_t HighestReserved() const { return m_storage.HighestReserved(); }

    // Appends Text and returns its position. With AllowDupes false, an item
    // equal to Text in the Compare mode is looked for first; when there is one
    // its position is returned and nothing is added.
    int32_t Add(const std::string& Text, bool AllowDupes = true, CompareMode Compare = CompareMode::Binary);

    void Sort(CompareMode Compare = CompareMode::Binary);
    // Sorts relative paths ("/"-separated) by folder, then by name within a
    // folder, both without regard to case. With DirectoriesFirst, whatever lies
    // in a sub-folder comes before the names at the top level.
    void SortPaths(bool DirectoriesFirst);
    void Reverse();

    // The items joined with Delimiter (items holding it are not escaped).
    std::string ToString(const std::string& Delimiter) const;
    bool Contains(const std::string& Text, CompareMode CompareMethod = CompareMode::Binary) const;
    // First position from StartPos on whose item equals Text, or -1.
    int32_t Find(int32_t StartPos, const std::string& Text, CompareMode CompareMethod = CompareMode::Binary) const;
    // Replaces the content by the pieces of Text between the Delimiter
    // characters. Delimiter must be exactly one character; any other delimiter
    // never matches, and the whole Text becomes one item. An empty Text gives
    // one empty item.
    void FromString(const std::string& Text, const std::string& Delimiter);
    // Removes every item equal to Text (exact comparison).
    void RemoveString(const std::string& Text);

    StringVector Copy() const;
    // Adds each item of sv as Add(item, AllowDupes, Compare) does; appending a
    // list to itself doubles it.
    void Append(const StringVector& sv, bool AllowDupes = true, CompareMode Compare = CompareMode::Binary);

    // Compares two texts in a mode: <0, 0 or >0.
    static int CompareText(const std::string& a, const std::string& b, CompareMode mode);

private:
    void QuicksortString(CompareMode Compare);
    void QuicksortPaths(bool DirectoriesFirst);
    static int ComparePaths(const std::string& a, const std::string& b, bool DirectoriesFirst);

    VectorStorage<std::string> m_storage;
};
