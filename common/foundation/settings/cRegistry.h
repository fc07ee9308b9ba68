#pragma once
// The one object through which the programs read and write the registry.
//
// A caller sets the root (ClassKey), the key path (SectionKey), the value name
// (ValueKey) and, for writing, the value type, then reads or writes Value().
// Each call goes to the registry layer and returns; the object holds nothing
// open between calls. Reads never raise: what cannot be read gives Default().
// Creating, deleting and writing raise QAVError with the source
// "<program>.cRegistry" (numbers in cRegistry::Err).
//
// Enumerations fill 0-based lists: entries 0 to count - 1.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ErrorRecord.h"
#include "IRegistry.h"

class cRegistry {
public:
    // A registry value as callers hold it: nothing, text, a 16-bit or 32-bit integer, or bytes.
    using Variant = std::variant<std::monostate, std::string, int16_t, int32_t, std::vector<uint8_t>>;

    // Roots as signed 32-bit numbers.
    static constexpr int32_t HKEY_CLASSES_ROOT = static_cast<int32_t>(0x80000000u);
    static constexpr int32_t HKEY_CURRENT_USER = static_cast<int32_t>(0x80000001u);
    static constexpr int32_t HKEY_LOCAL_MACHINE = static_cast<int32_t>(0x80000002u);
    static constexpr int32_t HKEY_USERS = static_cast<int32_t>(0x80000003u);
    static constexpr int32_t HKEY_CURRENT_CONFIG = static_cast<int32_t>(0x80000005u);

    struct Err {
        static constexpr int32_t Access = 26001;  // open, create and delete failures
        static constexpr int32_t WriteFailed = static_cast<int32_t>(0x800469A9);
        static constexpr int32_t EnumerateFailed = static_cast<int32_t>(0x800469AA);
        static constexpr int32_t InvalidAssociationList = static_cast<int32_t>(0x800469AC);
        static constexpr int32_t ClassNotDefined = static_cast<int32_t>(0x800469AD);
    };

    cRegistry();  // on the machine's registry
    explicit cRegistry(Reg::IRegistry& registry);

    bool NoExpandStrings() const { return m_noExpandStrings; }
    void NoExpandStrings(bool NewValue) { m_noExpandStrings = NewValue; }
    bool KeyExists();
    bool CreateKey();
    bool DeleteKey();
    bool DeleteValue();
    Variant Value();
    void Value(const Variant& vValue);
    bool EnumerateValues(std::vector<std::string>& sKeyNames, int32_t& iKeyCount);
    bool EnumerateSections(std::vector<std::string>& sSect, int32_t& iSectCount);
    void CreateEXEAssociation(const std::string& sExePath, const std::string& sClassName,
                              const std::string& sClassDescription, const std::string& sAssociation,
                              const std::string& sOpenMenuText = "&Open", bool bSupportPrint = false,
                              const std::string& sPrintMenuText = "&Print", bool bSupportNew = false,
                              const std::string& sNewMenuText = "&New", bool bSupportInstall = false,
                              const std::string& sInstallMenuText = "", int32_t lDefaultIconIndex = -1);
    // Never raises: a refusal comes back as the error record (Number 0 when all went well).
    ErrorRecord CreateAdditionalEXEAssociations(const std::string& sClassName, const std::vector<std::string>& vItems);
    int32_t ValueType() const { return m_valueType; }
    void ValueType(int32_t eValueType) { m_valueType = eValueType; }
    int32_t ClassKey() const { return m_classKey; }
    void ClassKey(int32_t eKey) { m_classKey = eKey; }
    const std::string& SectionKey() const { return m_sectionKey; }
    void SectionKey(const std::string& sSectionKey) { m_sectionKey = sSectionKey; }
    const std::string& ValueKey() const { return m_valueKey; }
    void ValueKey(const std::string& sValueKey) { m_valueKey = sValueKey; }
    const Variant& Default() const { return m_default; }
    void Default(const Variant& vDefault);
    // Writes the key tree below SectionKey to Filename in the REGEDIT4 text form.
    void ExportReg(const std::string& Filename, int32_t ClassKey, const std::string& SectionKey);

    // A value as text: integers in decimal, bytes one character each, nothing as "".
    static std::string ToText(const Variant& value);
    static bool IsEmpty(const Variant& value) { return std::holds_alternative<std::monostate>(value); }

private:
    static int32_t SwapEndian(int32_t value);
    static std::string ExpandEnvStr(const std::string& text);
    void ExportSection(std::string& out, cRegistry& work, int32_t root, const std::string& path);
    static std::string RootKeyName(int32_t root);
    static std::string QuoteRegString(const std::string& text);
    static std::string HexData(const Variant& value, const std::string& prefix);
    static std::string DwordHex(int32_t value);
    [[noreturn]] static void Raise(int32_t number, const std::string& description);
    std::string WriteFailureText(const Variant& value) const;

    Reg::IRegistry& m_reg;
    int32_t m_classKey = 0;
    std::string m_sectionKey;
    std::string m_valueKey;
    int32_t m_valueType = 0;
    Variant m_default;
    bool m_noExpandStrings = false;
};
