#pragma once
// A freedesktop .desktop file: its "[Desktop Entry]" group as keys and values
// (values held unescaped; the file's escapes \s \n \t \r \\ are applied on
// reading and writing). Other groups, comments and localised keys are kept as
// they were read.
//
// Saving writes a temporary file in the same folder and renames it over the
// name: a reader never sees half a file, and a symbolic link at the name is
// replaced, never written through.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DesktopFile {
public:
    static constexpr const char* MainGroup = "Desktop Entry";

    // An empty entry (no group yet; the first SetValue creates it).
    DesktopFile() = default;
    // The entry of a file's text.
    static DesktopFile Parse(const std::string& text);

    // The value of a key of the main group; "" when absent (see Has).
    std::string Value(const std::string& key) const;
    bool Has(const std::string& key) const;
    // Sets a key of the main group, in place when present, else at its end.
    void SetValue(const std::string& key, const std::string& value);
    void Remove(const std::string& key);
    // The file's text.
    std::string Text() const;

    // Reads the file; 0 or a Windows error code (2 missing, 5 denied ...).
    int32_t Load(const std::string& path);
    // Writes the file with the given mode as described above; 0 or a Windows
    // error code. Nothing is left behind on failure.
    int32_t Save(const std::string& path, unsigned mode = 0644) const;

    // The general escapes of a value, both ways.
    static std::string Escape(const std::string& value);
    static std::string Unescape(const std::string& value);

private:
    struct Line {
        std::string Group;  // the group the line belongs to ("" before the first)
        std::string Key;    // "" for a group header, comment or blank line
        std::string Raw;    // the line as written, for lines without a key of the main group
        std::string Value;  // unescaped, for keys of the main group
    };
    Line* Find(const std::string& key);
    const Line* Find(const std::string& key) const;

    std::vector<Line> m_lines;
};
