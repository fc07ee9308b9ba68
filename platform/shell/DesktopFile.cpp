/*
 * Holds a desktop entry as a list of lines and turns it into text again. Parse gives a line a key
 * and an unescaped value when it lies in the main group and holds "="; other lines live on in
 * their raw form. Edits change this list in memory, and Text builds key lines from key and value
 * and copies the rest, so order and comments survive a round trip. Load replaces the whole list
 * through Parse, and Save passes the result of Text to a temporary file that then takes the
 * target's name.
 */
#include "DesktopFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "PathParts.h"
#include "ReplacementFile.h"
#include "ShellProcess.h"

namespace {
// Strips blanks and tabs at both ends; a text of nothing else gives "".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads errno, so it has to run before another call, such as close, can change it.
int32_t LastWindowsError() { return ShellProcess::WindowsErrorFromErrno(errno); }
}  // namespace

// Works on the unescaped value once: escaping an already escaped text would double its
// backslashes.
std::string DesktopFile::Escape(const std::string& value) {
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            // Parse trims the blanks after "=", so a leading space has to be written as "\s" to
            // survive: " a b" becomes "\sa b". Inner spaces stay plain.
            case ' ': escaped += i == 0 ? "\\s" : " "; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Goes left to right and consumes both characters of an escape together, so an escaped backslash
// followed by "n" gives a backslash and an "n", not a line break.
std::string DesktopFile::Unescape(const std::string& value) {
    std::string plain;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (value[i] != '\\' || i + 1 >= value.size()) {
            plain += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': plain += ' '; break;
            case 'n': plain += '\n'; break;
            case 't': plain += '\t'; break;
            case 'r': plain += '\r'; break;
            case '\\': plain += '\\'; break;
            default:  // "\;" and unknown escapes stay as written
                plain += '\\';
                plain += next;
        }
    }
    return plain;
}

DesktopFile DesktopFile::Parse(const std::string& text) {
    DesktopFile file;
    std::string group;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line break.
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Steps past the line break; a text that ends in one therefore adds no empty line at the
        // end.
        start = end + 1;
        Line line;
        line.Raw = raw;
        const std::string trimmed = Trimmed(raw);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            // One character cannot be both "[" and "]", so the text has at least two here and the
            // length cannot wrap below zero.
            group = trimmed.substr(1, trimmed.size() - 2);
        } else if (group == MainGroup && !trimmed.empty() && trimmed.front() != '#') {
            // The first "=" divides the line, so the value may hold more of them: "Exec=env A=1"
            // gives the key "Exec" and the value "env A=1". A line without "=" keeps an empty key
            // and is written back raw.
            const size_t equals = raw.find('=');
            if (equals != std::string::npos) {
                line.Key = Trimmed(raw.substr(0, equals));
                line.Value = Unescape(Trimmed(raw.substr(equals + 1)));
            }
        }
        // A header line belongs to the group it opens, which lets SetValue find a main group that
        // has no keys yet.
        line.Group = group;
        file.m_lines.push_back(std::move(line));
    }
    return file;
}

// The first line with the key wins, and case matters. The key must not be empty, since headers and
// comments carry an empty key too. The pointer holds only until m_lines next grows or shrinks.
DesktopFile::Line* DesktopFile::Find(const std::string& key) {
    for (Line& line : m_lines)
        if (line.Group == MainGroup && line.Key == key) return &line;
    return nullptr;
}

const DesktopFile::Line* DesktopFile::Find(const std::string& key) const {
    // The search itself changes nothing, and the result is const again for the caller.
    return const_cast<DesktopFile*>(this)->Find(key);
}

std::string DesktopFile::Value(const std::string& key) const {
    const Line* line = Find(key);
    return line ? line->Value : std::string();
}

bool DesktopFile::Has(const std::string& key) const { return Find(key) != nullptr; }

void DesktopFile::SetValue(const std::string& key, const std::string& value) {
    if (Line* line = Find(key)) {
        line->Value = value;
        return;
    }
    // After the last line of the main group, creating the group when missing.
    size_t insertAt = m_lines.size();
    bool found = false;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].Group != MainGroup) continue;
        found = true;
        // Blank lines do not move the position, so a new key lands before the gap that separates
        // the next group: header, Name, blank, "[Other]" gives 2. Lines added by SetValue have an
        // empty Raw, hence the second test on Key.
        if (!Trimmed(m_lines[i].Raw).empty() || !m_lines[i].Key.empty()) insertAt = i + 1;
    }
    if (!found) {
        Line header;
        header.Group = MainGroup;
        header.Raw = std::string("[") + MainGroup + "]";
        // The new group goes before all other lines, and its first key directly under the header
        // at index 1.
        m_lines.insert(m_lines.begin(), header);
        insertAt = 1;
    }
    Line line;
    line.Group = MainGroup;
    line.Key = key;
    line.Value = value;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

void DesktopFile::Remove(const std::string& key) {
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->Group == MainGroup && it->Key == key) {
            // Erasing invalidates the iterator, so the loop has to end here.
            m_lines.erase(it);
            return;
        }
    }
}

// Key lines are rebuilt even when nobody changed them: "Name = x" comes out as "Name=x". The last
// line also gets a line break if it had none.
std::string DesktopFile::Text() const {
    std::string text;
    for (const Line& line : m_lines) {
        if (line.Key.empty())
            text += line.Raw;
        else
            text += line.Key + "=" + Escape(line.Value);
        text += '\n';
    }
    return text;
}

// The object changes only after the whole file has been read; a failed read leaves the former
// lines in place.
int32_t DesktopFile::Load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastWindowsError();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int32_t code = S_ISDIR(info.st_mode) ? 5 : LastWindowsError();
        ::close(fd);
        return code;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The code is taken before close, which may overwrite errno.
            const int32_t code = LastWindowsError();
            ::close(fd);
            return code;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    *this = Parse(text);
    return 0;
}

int32_t DesktopFile::Save(const std::string& path, unsigned mode) const {
    const std::string folder = PathParts::FolderOf(path);
    std::random_device random;
    ReplacementFile file;
    bool created = false;
    // A name already taken gives EEXIST and a new random number, up to eight times; another error
    // ends the attempts at once.
    for (int attempt = 0; attempt < 8 && !created; ++attempt) {
        const std::string temporary = folder + ".tessaly-" + std::to_string(random()) + ".tmp";
        // The temporary starts as 0600, so other users cannot open it while it is being filled.
        created = file.Create(AT_FDCWD, path.c_str(), temporary.c_str(), 0600, ReplacementFile::Leftover::Refuse);
        if (!created && errno != EEXIST) break;
    }
    const std::string text = Text();
    // The order matters: content, then the final mode, then the commit, so the name does not
    // receive a file that is incomplete or has the wrong mode. The first failure skips the
    // remaining steps. fchmod sets the mode exactly, without the umask.
    if (!created || !file.Write(text.data(), text.size()) || ::fchmod(file.Fd(), static_cast<mode_t>(mode)) != 0 ||
        !file.Commit(ReplacementFile::Flush::Skip))
        return LastWindowsError();
    return 0;
}
