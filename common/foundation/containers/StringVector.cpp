/*
 * Holds a list of UTF-8 texts and searches, sorts, splits and joins it. CompareText decides
 * equality and order for searching, duplicate checks and sorting, and ComparePaths builds the path
 * order on top of it. Add, Remove and the two Quicksort members pass a failure on after reporting
 * it, so that the loops and the sort members calling them stop; the members built on them report
 * it and return.
 */
#include "StringVector.h"

#include <QString>

#include <algorithm>

#include "GlobalsErrors.h"

namespace {
bool IsAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Library comparisons promise only the sign of their result; this reduces it to -1, 0 or 1.
int Sign(int value) { return (value > 0) - (value < 0); }

// Number of bytes of the UTF-8 character that begins with lead, 0 when lead
// cannot begin one.
size_t CharacterLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Covers continuation bytes, 0xC0 and 0xC1, which occur only in overlong forms, and leads
    // beyond the Unicode range.
    return 0;
}

bool IsOneCharacter(const std::string& text) {
    if (text.empty()) return false;
    const size_t length = CharacterLength(static_cast<unsigned char>(text[0]));
    // The length given by the lead byte must be the whole text: "é" (two bytes) passes, ", " does
    // not.
    if (length == 0 || length != text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}
}  // namespace

int StringVector::CompareText(const std::string& a, const std::string& b, CompareMode mode) {
    // Binary order goes by bytes, so "B" comes before "a"; in text mode "a" comes first.
    if (mode == CompareMode::Binary) return Sign(a.compare(b));
    // Plain ASCII is compared in place, which spares two QString conversions per comparison in a
    // sort.
    if (IsAscii(a) && IsAscii(b)) {
        const size_t common = std::min(a.size(), b.size());
        for (size_t i = 0; i < common; ++i) {
            char x = a[i];
            char y = b[i];
            // Folding to lower rather than upper case matters for the characters between "Z" and
            // "a": "_" sorts before the letters.
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return x < y ? -1 : 1;
        }
        // When one text begins with the other, the shorter comes first.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    // Case folding maps ASCII letters to lower case too, so both ways agree.
    return Sign(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
                    .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive));
}

// The reference points into the storage, so it must not be kept across a call that adds elements.
const std::string& StringVector::Item(int32_t Index) const { return m_storage.At(Index, "StringVector.Item"); }

void StringVector::SetItem(int32_t Index, const std::string& NewText) {
    m_storage.At(Index, "StringVector.Item") = NewText;
}

std::string& StringVector::operator[](int32_t Index) { return m_storage.At(Index, "StringVector.Item"); }

void StringVector::Clear() {
    try {
        m_storage.Clear();
    } catch (...) {
        Globals::HandleError("StringVector.Clear");
    }
}

void StringVector::Remove(int32_t Index) {
    try {
        m_storage.Remove(Index);
    } catch (...) {
        // Passed on for the sake of RemoveString: if the failure ended here, its loop would find
        // the same element again without end.
        Globals::HandleError("StringVector.Remove", true);
    }
}

int32_t StringVector::Add(const std::string& Text, bool AllowDupes, CompareMode Compare) {
    try {
        if (!AllowDupes) {
            for (int32_t i = 0; i < m_storage.Count(); ++i) {
                // The list stays as it is and the position of the element found is returned. In
                // text mode the first spelling is kept: "ABC" is not added beside "abc".
                if (CompareText(m_storage[i], Text, Compare) == 0) return i;
            }
        }
        return m_storage.Add(Text, "StringVector.Add");
    } catch (...) {
        Globals::HandleError("StringVector.Add", true);
    }
    return -1;
}

void StringVector::QuicksortString(CompareMode Compare) {
    try {
        m_storage.QuickSort(
            [Compare](const std::string& a, const std::string& b) { return CompareText(a, b, Compare); });
    } catch (...) {
        Globals::HandleError("StringVector.QuicksortString", true);
    }
}

void StringVector::QuicksortPaths(bool DirectoriesFirst) {
    try {
        m_storage.QuickSort([DirectoriesFirst](const std::string& a, const std::string& b) {
            return ComparePaths(a, b, DirectoriesFirst);
        });
    } catch (...) {
        Globals::HandleError("StringVector.QuicksortPaths", true);
    }
}

void StringVector::Sort(CompareMode Compare) {
    try {
        QuicksortString(Compare);
    } catch (...) {
        Globals::HandleError("StringVector.Sort");
    }
}

void StringVector::SortPaths(bool DirectoriesFirst) {
    try {
        QuicksortPaths(DirectoriesFirst);
    } catch (...) {
        Globals::HandleError("StringVector.SortPaths");
    }
}

int StringVector::ComparePaths(const std::string& a, const std::string& b, bool DirectoriesFirst) {
    try {
        // Splits at the last slash: "docs/old/a.txt" is folder "docs/old" and name "a.txt"; a path
        // without a slash has an empty folder.
        const auto split = [](const std::string& path, std::string& folder, std::string& name) {
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) {
                folder.clear();
                name = path;
            } else {
                folder = path.substr(0, slash);
                name = path.substr(slash + 1);
            }
        };
        std::string folderA, nameA, folderB, nameB;
        split(a, folderA, nameA);
        split(b, folderB, nameB);
        int r = CompareText(folderA, folderB, CompareMode::Text);
        // An empty folder sorts before any other, which puts top-level files first. Turning the
        // result round only when one folder is empty moves them behind the folders and leaves the
        // order among named folders alone: "docs/b.txt" against "a.txt" changes from 1 to -1.
        if (DirectoriesFirst && r != 0 && (folderA.empty() || folderB.empty())) r = -r;
        // Names count only within the same folder, and folders that differ just in case are the
        // same here.
        if (r == 0) r = CompareText(nameA, nameB, CompareMode::Text);
        return r;
    } catch (...) {
        Globals::HandleError("StringVector.ComparePaths");
    }
    return 0;
}

void StringVector::Reverse() {
    try {
        m_storage.Reverse();
    } catch (...) {
        Globals::HandleError("StringVector.Reverse");
    }
}

std::string StringVector::ToString(const std::string& Delimiter) const {
    try {
        std::string result;
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            // Testing the position rather than the result keeps empty elements: "", "a" joined
            // with "," gives ",a".
            if (i > 0) result += Delimiter;
            result += m_storage[i];
        }
        return result;
    } catch (...) {
        Globals::HandleError("StringVector.ToString");
    }
    return {};
}

bool StringVector::Contains(const std::string& Text, CompareMode CompareMethod) const {
    return Find(0, Text, CompareMethod) >= 0;
}

int32_t StringVector::Find(int32_t StartPos, const std::string& Text, CompareMode CompareMethod) const {
    try {
        // The error ends in the trap below, so a negative start is reported and the caller sees
        // -1, the same as for a text not found.
        if (StartPos < 0) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, "StringVector.Find");
        for (int32_t i = StartPos; i < m_storage.Count(); ++i) {
            if (CompareText(m_storage[i], Text, CompareMethod) == 0) return i;
        }
    } catch (...) {
        Globals::HandleError("StringVector.Find");
    }
    return -1;
}

void StringVector::FromString(const std::string& Text, const std::string& Delimiter) {
    try {
        size_t pieces = 1;
        // A delimiter that is empty or longer than one character does not split; the whole text
        // becomes the only element.
        const bool splits = IsOneCharacter(Delimiter);
        if (splits) {
            // A whole UTF-8 character only matches at a character boundary.
            for (size_t at = Text.find(Delimiter); at != std::string::npos; at = Text.find(Delimiter, at + 1)) {
                ++pieces;
            }
        }
        // Checked before the storage is touched, so on this failure the old content remains.
        if (pieces > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            RuntimeError::Raise(RuntimeError::Overflow, "StringVector.FromString");
        }
        // The first pass only counted, so the storage is sized once. The second pass meets the
        // same delimiters and fills every position: "a,,b" was counted as 3 and gives "a", "",
        // "b".
        m_storage.ReplaceWithEmpty(static_cast<int32_t>(pieces));
        if (!splits) {
            m_storage[0] = Text;
            return;
        }
        size_t begin = 0;
        int32_t index = 0;
        for (size_t at = Text.find(Delimiter); at != std::string::npos; at = Text.find(Delimiter, begin)) {
            m_storage[index++] = Text.substr(begin, at - begin);
            begin = at + Delimiter.size();
        }
        // The piece after the last delimiter, possibly empty; an empty Text gives one empty
        // element.
        m_storage[index] = Text.substr(begin);
    } catch (...) {
        Globals::HandleError("StringVector.FromString");
    }
}

void StringVector::RemoveString(const std::string& Text) {
    try {
        // The search resumes at the position just removed, because the next element has moved into
        // it.
        for (int32_t at = Find(0, Text); at >= 0; at = Find(at, Text)) Remove(at);
    } catch (...) {
        Globals::HandleError("StringVector.RemoveString");
    }
}

StringVector StringVector::Copy() const {
    StringVector copy;
    try {
        // A failing Add ends the loop, and the elements copied so far are returned.
        for (int32_t i = 0; i < m_storage.Count(); ++i) copy.Add(m_storage[i], true);
    } catch (...) {
        Globals::HandleError("StringVector.Copy");
    }
    return copy;
}

void StringVector::Append(const StringVector& sv, bool AllowDupes, CompareMode Compare) {
    try {
        // Read once before adding, so that appending a list to itself ends after its original
        // elements.
        const int32_t count = sv.Count();
        for (int32_t i = 0; i < count; ++i) {
            const std::string item = sv.m_storage[i];  // sv may be this list, whose storage Add may move
            Add(item, AllowDupes, Compare);
        }
    } catch (...) {
        Globals::HandleError("StringVector.Append");
    }
}
