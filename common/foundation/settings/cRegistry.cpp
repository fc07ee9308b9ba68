/*
 * Carries out registry reads, writes, enumerations and exports on the key and value the object
 * currently points at. The root, section, value name, type and default are plain members that stay
 * set between calls, so a call acts on whatever was set last. A successful read also replaces the
 * type with the stored one, which a later write through the same object then uses. The association
 * methods move the object's selection as they go, while an export works on a second object over
 * the same registry and leaves this one's alone.
 */
#include "cRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "GlobalsErrors.h"
#include "Registry.h"
#include "UtilPaths.h"

namespace {
// Used inside the write alone: it marks a type that cannot be written and reaches the caller as
// Err::WriteFailed, not as 13.
constexpr int32_t ErrTypeMismatch = 13;

// The registry layer takes roots unsigned, while callers hold them signed: -2147483646 becomes
// 0x80000002 again.
uint32_t Root(int32_t classKey) { return static_cast<uint32_t>(classKey); }
}  // namespace

cRegistry::cRegistry() : m_reg(Reg::MachineRegistry()) {}

// Keeps a reference, not a copy, so the registry must outlive this object and the copies made of
// it.
cRegistry::cRegistry(Reg::IRegistry& registry) : m_reg(registry) {}

// Does not return, which is why the methods below carry on without a return after calling it.
void cRegistry::Raise(int32_t number, const std::string& description) {
    RaiseError(number, Util::ProgramName() + ".cRegistry", description);
}

std::string cRegistry::ToText(const Variant& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* small = std::get_if<int16_t>(&value)) return std::to_string(*small);
    if (const auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) return std::string(bytes->begin(), bytes->end());
    return {};
}

// Reverses the four bytes: 0x12345678 becomes 0x78563412. The shifts are done unsigned, since a
// right shift of a negative number would bring in sign bits.
int32_t cRegistry::SwapEndian(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    return static_cast<int32_t>(((u & 0xFFu) << 24) | ((u & 0xFF00u) << 8) | ((u >> 8) & 0xFF00u) | (u >> 24));
}

// Replaces each %NAME% by the variable's value; a reference to an unset variable stays as written.
std::string cRegistry::ExpandEnvStr(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        const auto close = text.find('%', i + 1);
        // A percent sign without a partner opens nothing, so the rest is copied as it stands.
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        const std::string name = text.substr(i + 1, close - i - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        // The inserted value is not searched again, as reading goes on after the closing sign. An
        // empty name, as in "%%", counts as unset.
        if (value) {
            out += value;
            i = close + 1;
        } else {
            // With NONE unset and HOME being "/root", "%NONE%HOME%" first yields "%NONE"; its
            // closing sign then opens "%HOME%", and the result is "%NONE/root".
            out += "%" + name;
            i = close;  // the closing sign may open the next reference
        }
    }
    return out;
}

// Any failure to open gives false, so false can also mean that the key exists but access was
// refused.
bool cRegistry::KeyExists() { return m_reg.OpenKey(Root(m_classKey), m_sectionKey) == Reg::ERROR_SUCCESS; }

bool cRegistry::CreateKey() {
    if (m_reg.CreateKey(Root(m_classKey), m_sectionKey) != Reg::ERROR_SUCCESS)
        Raise(Err::Access, "Failed to create registry Key: '" + m_sectionKey);
    return true;
}

bool cRegistry::DeleteKey() {
    if (m_reg.DeleteKey(Root(m_classKey), m_sectionKey) != Reg::ERROR_SUCCESS)
        Raise(Err::Access, "Failed to delete registry Key: '" + std::to_string(m_classKey) + "',Section: '" +
                               m_sectionKey);
    return true;
}

// Opening the key first gives a missing section its own message. Any code other than success
// raises, also "not found", so a caller that does not care whether the value was there has to
// catch the error.
bool cRegistry::DeleteValue() {
    if (m_reg.OpenKey(Root(m_classKey), m_sectionKey) != Reg::ERROR_SUCCESS)
        Raise(Err::Access, "Failed to open key '" + std::to_string(m_classKey) + "',Section: '" + m_sectionKey +
                               "' for delete access");
    if (m_reg.DeleteValue(Root(m_classKey), m_sectionKey, m_valueKey) != Reg::ERROR_SUCCESS)
        Raise(Err::Access, "Failed to delete registry Key: '" + std::to_string(m_classKey) + "',Section: '" +
                               m_sectionKey + "',Key: '" + m_valueKey);
    return true;
}

cRegistry::Variant cRegistry::Value() {
    Reg::RegValue stored;
    // On failure the type set before stays in place, so ValueType() then says nothing about the
    // value asked for.
    if (m_reg.GetValue(Root(m_classKey), m_sectionKey, m_valueKey, stored) != Reg::ERROR_SUCCESS) return m_default;
    // Callers such as ExportSection read the value first and then ask for its type.
    m_valueType = static_cast<int32_t>(stored.Type);
    const std::string& data = stored.Data;
    switch (stored.Type) {
    case Reg::REG_SZ:
        return stored.AsString();
    case Reg::REG_EXPAND_SZ:
    case Reg::REG_MULTI_SZ: {
        std::string text = data;
        // Takes off one closing NUL and leaves those inside, so a REG_MULTI_SZ of "one" and "two"
        // keeps the NUL between them and one at the end. HexData adds the removed one again.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        if (stored.Type == Reg::REG_EXPAND_SZ && !m_noExpandStrings) text = ExpandEnvStr(text);
        return text;
    }
    case Reg::REG_DWORD:
        return static_cast<int32_t>(stored.AsDword());
    case Reg::REG_DWORD_BIG_ENDIAN:
        return SwapEndian(static_cast<int32_t>(stored.AsDword()));
    default:
        return std::vector<uint8_t>(data.begin(), data.end());
    }
}

std::string cRegistry::WriteFailureText(const Variant& value) const {
    return "Failed to set registry value Key: '" + std::to_string(m_classKey) + "',Section: '" + m_sectionKey +
           "',Key: '" + m_valueKey + "' to value: '" + ToText(value) + "'";
}

void cRegistry::Value(const Variant& vValue) {
    // The key is created before the value is looked at, so it exists afterwards even when the
    // value turns out to be of a kind that is not written.
    if (m_reg.CreateKey(Root(m_classKey), m_sectionKey) != Reg::ERROR_SUCCESS)
        Raise(Err::Access, WriteFailureText(vValue));
    int32_t rc = Reg::ERROR_SUCCESS;
    switch (m_valueType) {
    case Reg::REG_SZ:
    case Reg::REG_EXPAND_SZ: {
        const std::string text = ToText(vValue);
        // A percent sign with another at least two places after it looks like a variable reference.
        bool expand = false;
        // The text decides the stored type, not which of the two text types was set: "%HOME%/data"
        // is stored as REG_EXPAND_SZ, "100%%" as REG_SZ because the second sign follows directly.
        // With NoExpandStrings set, the text is stored as REG_SZ.
        if (!m_noExpandStrings) {
            const auto first = text.find('%');
            expand = first != std::string::npos && text.find('%', first + 2) != std::string::npos;
        }
        rc = m_reg.SetValue(Root(m_classKey), m_sectionKey, m_valueKey,
                            Reg::RegValue::String(text, expand ? Reg::REG_EXPAND_SZ : Reg::REG_SZ));
        break;
    }
    case Reg::REG_BINARY: {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&vValue);
        // Text and numbers are not converted to bytes; the error is raised before the null pointer
        // would be used.
        if (!bytes) RaiseError(Err::Access, "", "");
        rc = m_reg.SetValue(Root(m_classKey), m_sectionKey, m_valueKey,
                            Reg::RegValue::Binary(std::string(bytes->begin(), bytes->end())));
        break;
    }
    case Reg::REG_DWORD:
    case Reg::REG_DWORD_BIG_ENDIAN: {
        int32_t number;
        // A 16-bit number is widened with its sign, so -1 is stored as 0xFFFFFFFF.
        if (const auto* small = std::get_if<int16_t>(&vValue)) number = *small;
        else if (const auto* big = std::get_if<int32_t>(&vValue)) number = *big;
        else return;  // any other kind of value writes nothing
        rc = m_reg.SetValue(Root(m_classKey), m_sectionKey, m_valueKey,
                            Reg::RegValue::Dword(static_cast<uint32_t>(number)));
        break;
    }
    default:
        // Sends an unsupported type, including the initial 0, through the same failure report as a
        // refused write.
        rc = ErrTypeMismatch;
    }
    if (rc != Reg::ERROR_SUCCESS) Raise(Err::WriteFailed, WriteFailureText(vValue));
}

// Returns true even on failure: a key that cannot be read looks like one without values. The list
// is cleared again so that no partly filled result is counted.
bool cRegistry::EnumerateValues(std::vector<std::string>& sKeyNames, int32_t& iKeyCount) {
    iKeyCount = 0;
    sKeyNames.clear();
    if (m_reg.EnumValues(Root(m_classKey), m_sectionKey, sKeyNames) != Reg::ERROR_SUCCESS) sKeyNames.clear();
    iKeyCount = static_cast<int32_t>(sKeyNames.size());
    return true;
}

bool cRegistry::EnumerateSections(std::vector<std::string>& sSect, int32_t& iSectCount) {
    iSectCount = 0;
    sSect.clear();
    const int32_t rc = m_reg.EnumKeys(Root(m_classKey), m_sectionKey, sSect);
    // A key that is not there simply has no sections. Other errors raise, unlike in
    // EnumerateValues, and the list is emptied first.
    if (rc == Reg::ERROR_FILE_NOT_FOUND || rc == Reg::ERROR_INVALID_HANDLE) {
        sSect.clear();
    } else if (rc != Reg::ERROR_SUCCESS) {
        sSect.clear();
        Raise(Err::EnumerateFailed, Win32::GetErrorString(rc));
    }
    iSectCount = static_cast<int32_t>(sSect.size());
    return true;
}

// Registers a file type by writing the extension, the class and its menu commands under
// HKEY_CLASSES_ROOT. The first refused write raises and leaves the earlier ones in place.
// Afterwards the object still points at the last key written, with type REG_SZ and an empty value
// name.
void cRegistry::CreateEXEAssociation(const std::string& sExePath, const std::string& sClassName,
                                     const std::string& sClassDescription, const std::string& sAssociation,
                                     const std::string& sOpenMenuText, bool bSupportPrint,
                                     const std::string& sPrintMenuText, bool bSupportNew,
                                     const std::string& sNewMenuText, bool bSupportInstall,
                                     const std::string& sInstallMenuText, int32_t lDefaultIconIndex) {
    // Trims blanks at both ends and adds the quotes that are missing, so a program path with
    // blanks stays one word in the command. The length test covers a path that is a single quote,
    // or was empty: it gets a closing quote and does not count as closed already.
    std::string path = sExePath;
    const auto first = path.find_first_not_of(' ');
    path = first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of(' ') - first + 1);
    if (path.empty() || path.front() != '"') path = "\"" + path;
    if (path.size() < 2 || path.back() != '"') path += "\"";

    m_classKey = HKEY_CLASSES_ROOT;
    m_valueType = Reg::REG_SZ;
    // The empty name addresses a key's default value, where the class name, menu texts and
    // commands belong.
    m_valueKey.clear();
    const auto put = [this](const std::string& key, const std::string& value) {
        m_sectionKey = key;
        Value(value);
    };
    // Writes two keys for a menu entry: its text, and below it the command. The option brings its
    // own blanks, so "print" for C:\app.exe gives "C:\app.exe" /p "%1".
    const auto verb = [&](const std::string& name, const std::string& text, const std::string& option) {
        put(sClassName + "\\shell\\" + name, text);
        put(sClassName + "\\shell\\" + name + "\\command", path + option + "\"%1\"");
    };
    // The dot is added here, so the extension is passed without it: "txt" makes the key ".txt".
    put("." + sAssociation, sClassName);
    put(sClassName, sClassDescription);
    verb("open", sOpenMenuText.empty() ? "&Open" : sOpenMenuText, " ");
    if (bSupportPrint) verb("print", sPrintMenuText.empty() ? "&Print" : sPrintMenuText, " /p ");
    if (bSupportInstall) verb("add", sInstallMenuText.empty() ? "&Install " + sAssociation : sInstallMenuText, " /a ");
    if (bSupportNew) verb("new", sNewMenuText.empty() ? "&New" : sNewMenuText, " /n ");
    // Index 0 is a valid icon, so it takes a negative number to leave the icon out.
    if (lDefaultIconIndex > -1) put(sClassName + "\\DefaultIcon", path + "," + std::to_string(lDefaultIconIndex));
}

// Adds menu entries to an existing class from a flat list of name, text and command. It does not
// set the root, so ClassKey must already be right, as it is after CreateEXEAssociation on the same
// object.
ErrorRecord cRegistry::CreateAdditionalEXEAssociations(const std::string& sClassName,
                                                       const std::vector<std::string>& vItems) {
    ErrorRecord record;
    // A multiple of three keeps i + 1 and i + 2 inside the list in the loop below.
    if (vItems.empty() || vItems.size() % 3 != 0) {
        record.Number = Err::InvalidAssociationList;
        record.Source = Util::ProgramName() + ".cRegistry";
        record.Description = "Invalid parameter list passed to CreateAdditionalEXEAssociations - expected Name/Text/Command";
        return record;
    }
    m_sectionKey = sClassName;
    if (!KeyExists()) {
        record.Number = Err::ClassNotDefined;
        record.Source = Util::ProgramName() + ".cRegistry";
        record.Description = "Error - attempt to create additional associations before class defined.";
        return record;
    }
    m_valueType = Reg::REG_SZ;
    m_valueKey.clear();
    for (size_t i = 0; i < vItems.size(); i += 3) {
        // A single write that fails is passed over.
        try {
            m_sectionKey = sClassName + "\\shell\\" + vItems[i];
            Value(vItems[i + 1]);
        } catch (const QAVError&) {
        }
        // Tried apart from the menu text, so a refused text does not keep the command from being
        // written. The record's number stays 0 in either case.
        try {
            m_sectionKey = sClassName + "\\shell\\" + vItems[i] + "\\command";
            Value(vItems[i + 2]);
        } catch (const QAVError&) {
        }
    }
    return record;
}

std::string cRegistry::RootKeyName(int32_t root) {
    switch (static_cast<uint32_t>(root)) {
    case Reg::HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case Reg::HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case Reg::HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case Reg::HKEY_USERS: return "HKEY_USERS";
    case Reg::HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    default: {
        // A root without a name is written as its number.
        char number[16];
        // The text takes ten characters and its end mark, which fits the buffer.
        std::snprintf(number, sizeof(number), "0x%08X", static_cast<uint32_t>(root));
        return number;
    }
    }
}

// Backslashes and quotes get a backslash in front, so C:\data becomes "C:\\data" in the file,
// quotes included.
std::string cRegistry::QuoteRegString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out.push_back(c);
    }
    return out + "\"";
}

std::string cRegistry::DwordHex(int32_t value) {
    // Eight digits and the end mark; a negative number shows its bit pattern, so -1 gives
    // ffffffff.
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08x", static_cast<uint32_t>(value));
    return digits;
}

// Writes bytes as comma-separated hex pairs and breaks long lines with a backslash and a two-blank
// indent. The prefix counts towards the first line: with "Icon"=hex: (11 characters) the 22nd pair
// brings it to 77, over 76, and the line breaks there. Later lines start at 2 and take 25 pairs.
// No break follows the last pair, as nothing would continue the line.
std::string cRegistry::HexData(const Variant& value, const std::string& prefix) {
    std::string out = prefix;
    size_t running = prefix.size();
    const auto emit = [&](const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            char piece[4];
            const bool last = i + 1 == bytes.size();
            std::snprintf(piece, sizeof(piece), last ? "%02x" : "%02x,", static_cast<unsigned char>(bytes[i]));
            out += piece;
            running += std::char_traits<char>::length(piece);
            if (running > 76 && !last) {
                out += "\\\r\n  ";
                running = 2;
            }
        }
    };
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
        emit(std::string(bytes->begin(), bytes->end()));
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        // Value() has taken off the closing NUL, so it is put back: "ab" gives 61,62,00. Empty
        // text is just that NUL and needs no comma before it.
        if (text->empty()) return prefix + "00";
        emit(*text);
        out += ",00";
    } else if (const auto* number = std::get_if<int32_t>(&value)) {
        // A big-endian double word (read back swapped) is written in its stored byte order.
        const auto u = static_cast<uint32_t>(*number);
        emit(std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                         static_cast<char>(u)});
    }
    return out;
}

void cRegistry::ExportReg(const std::string& Filename, int32_t ClassKey, const std::string& SectionKey) {
    std::string path = SectionKey;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    std::string out = "REGEDIT4\r\n";
    // Shares the registry but has its own selection and flags, so the caller's settings survive
    // the export.
    cRegistry work(m_reg);
    // The whole text is built before the file is opened, so an error while reading the registry
    // leaves an existing file untouched.
    ExportSection(out, work, ClassKey, path);
    out += "\r\n";
    std::ofstream file(Filename, std::ios::binary | std::ios::trunc);
    if (!file) Raise(75, "Path/File access error");
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Closing writes out what is still buffered, so the check after it also catches a disk that
    // fills up at the end.
    file.close();
    if (!file) Raise(75, "Path/File access error");
}

// Writes one key with its values and then calls itself for each key below. All levels share work,
// whose section has moved on after a nested call; each level therefore sets root and section
// itself and builds child paths from its own path argument.
void cRegistry::ExportSection(std::string& out, cRegistry& work, int32_t root, const std::string& path) {
    out += "\r\n[" + RootKeyName(root) + (path.empty() ? std::string() : "\\" + path) + "]\r\n";
    work.ClassKey(root);
    work.SectionKey(path);
    std::vector<std::string> names;
    int32_t count = 0;
    work.EnumerateValues(names, count);
    work.ValueKey("");
    work.Default(Variant{});
    // Text is exported as stored: %HOME% must not be replaced by this machine's value.
    work.NoExpandStrings(true);
    for (const auto& name : names) {
        work.ValueKey(name);
        // Has to come before ValueType() below, because the read is what sets the type.
        const Variant value = work.Value();
        const std::string namePart = name.empty() ? std::string("@") : QuoteRegString(name);
        switch (work.ValueType()) {
        case Reg::REG_SZ:
            out += namePart + "=" + QuoteRegString(ToText(value));
            break;
        case Reg::REG_BINARY:
            out += HexData(value, namePart + "=hex:");
            break;
        case Reg::REG_DWORD:
            out += namePart + "=dword:" + DwordHex(std::holds_alternative<int32_t>(value) ? std::get<int32_t>(value) : 0);
            break;
        // Other types carry their number in hex, such as hex(2) for REG_EXPAND_SZ and hex(7) for
        // REG_MULTI_SZ, so that an import can restore them.
        default: {
            char type[16];
            std::snprintf(type, sizeof(type), "%x", static_cast<uint32_t>(work.ValueType()));
            out += HexData(value, namePart + "=hex(" + type + "):");
        }
        }
        out += "\r\n";
    }
    std::vector<std::string> sections;
    work.SectionKey(path);
    work.EnumerateSections(sections, count);
    // Below the root itself the child's name is the whole path, without a leading backslash.
    for (const auto& section : sections) ExportSection(out, work, root, path.empty() ? section : path + "\\" + section);
}

// Out of line: inlined, GCC 12 takes the variant's string branch for a heap object it is not.
void cRegistry::Default(const Variant& vDefault) { m_default = vDefault; }
