#pragma once
// The classes of libTessalyTools.so as their callers see them: identifiers,
// ProgIDs and interfaces. The identifiers and the order of the methods are
// fixed for good: programs built against one version of the module call any
// later version through them.
//
// Text: the conversions of IQAVTools and IMD5::AppendString work on 16-bit
// text (std::u16string), as their callers define them; every other text is
// UTF-8. A null string or array result is an empty one here.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ComTypes.h"

inline constexpr GUID CLSID_QAVTools{0x7B9C5599, 0x851F, 0x4B05, {0x9C, 0x9D, 0x55, 0xAB, 0xB6, 0x17, 0x2F, 0xDA}};
inline constexpr GUID CLSID_MD5{0xC2440BD3, 0x874B, 0x42C1, {0xA0, 0x07, 0xBE, 0x1B, 0x5E, 0x2C, 0xC2, 0xCD}};
inline constexpr GUID CLSID_NTFSPermissions{
    0x929AF9D6, 0x7CA4, 0x42FC, {0xAC, 0xCC, 0x67, 0x32, 0x01, 0x53, 0xFD, 0x58}};
inline constexpr GUID IID_IQAVTools{0xB3E0A4D0, 0xDA9A, 0x4D35, {0x92, 0xCA, 0x20, 0x22, 0xCC, 0x14, 0xD6, 0xE4}};
inline constexpr GUID IID_IMD5{0x578424E7, 0x9E84, 0x45A5, {0xA8, 0x8D, 0xE8, 0x60, 0x0B, 0x76, 0x04, 0xE3}};
inline constexpr GUID IID_INTFSPermissions{
    0xB7421349, 0x206F, 0x452F, {0xA5, 0xE4, 0xE3, 0x48, 0xC6, 0xB2, 0x8B, 0x83}};
// Our own interface of the Access automation object that
// IQAVTools::GetAccessApplicationByHwnd hands out.
inline constexpr GUID IID_IAccessApplication{
    0x334CD539, 0xC4AA, 0x4D18, {0xAB, 0x16, 0xFE, 0x2F, 0x8C, 0xAB, 0x03, 0x67}};
inline constexpr GUID LIBID_TessalyTools{0x901BD885, 0x7A75, 0x440D, {0xA6, 0x7E, 0xEB, 0x2B, 0x79, 0x6A, 0x70, 0x47}};

// The module's file name in the programs' folder.
inline constexpr const char* TessalyToolsFileName = "libTessalyTools.so";

// A value read late-bound from an automation object: nothing, a 32-bit
// number or a text.
using AutomationValue = std::variant<std::monostate, int32_t, std::string>;

// The automation object of a running Microsoft Access program. Values are read
// afresh from the program at every call:
//   "Version"                  text, the program version ("11.0")
//   "Build"                    number; DISP_E_EXCEPTION when the program cannot tell
//   "CurrentProject.FullName"  text, the open database's full path; S_FALSE and
//                              nothing while no database is open
//   "hWndAccessApp"            number, the program's main window
// Other names give DISP_E_UNKNOWNNAME; a program that has ended gives
// RPC_E_DISCONNECTED for every name.
class IAccessApplication : public IUnknown {
public:
    virtual HRESULT GetValue(const std::string& name, AutomationValue* value) = 0;

protected:
    ~IAccessApplication() = default;
};

class IQAVTools : public IUnknown {
public:
    // The automation object of the Access program whose main window is hWnd
    // (an IAccessApplication); null and S_OK when no running program has that
    // main window. A failure to reach the display is returned as its error
    // (with error information), never a null result.
    virtual HRESULT GetAccessApplicationByHwnd(int32_t hWnd, IAccessApplication** result) = 0;
    // Byte text (one character per byte) to packed text (two bytes per
    // character, low byte first, a zero byte added to an odd count).
    // E_INVALIDARG with error information for a character above 255.
    virtual HRESULT WideToNarrow(const std::u16string& strWide, std::u16string* result) = 0;
    // One character per byte of the array; a null array gives an empty result.
    virtual HRESULT ByteArrayToWideString(const std::vector<uint8_t>* data, std::u16string* result) = 0;
    // Packed text back to byte text (2n characters for n).
    virtual HRESULT NarrowToWide(const std::u16string& strNarrow, std::u16string* result) = 0;

protected:
    ~IQAVTools() = default;
};

class IMD5 : public IUnknown {
public:
    virtual HRESULT Init() = 0;
    // E_FAIL for a null array.
    virtual HRESULT AppendData(const std::vector<uint8_t>* data) = 0;
    virtual HRESULT Finish() = 0;
    // 32 lower-case hexadecimal digits; S_FALSE on success.
    virtual HRESULT get_DigestAsHexString(std::string* result) = 0;
    // 16 bytes; S_FALSE on success.
    virtual HRESULT get_DigestAsBytes(std::vector<uint8_t>* result) = 0;
    // The low byte of each character; E_INVALIDARG with error information for
    // a character above 255, nothing added.
    virtual HRESULT AppendString(const std::u16string& str) = 0;

protected:
    ~IMD5() = default;
};

// Every method returns S_OK and the outcome as a Windows error code in result.
class INTFSPermissions : public IUnknown {
public:
    virtual HRESULT AddACEToDACL(const std::string& objPath, const std::string& securityPrincipal,
                                 int32_t objPermission, int32_t* result) = 0;
    virtual HRESULT DeleteDACL(const std::string& objPath, int32_t removeInheritance, int32_t* result) = 0;
    virtual HRESULT TakeOwnership(const std::string& objPath, const std::string& newOwner, int32_t* result) = 0;

protected:
    ~INTFSPermissions() = default;
};

template <>
struct InterfaceId<IQAVTools> {
    static constexpr const GUID& Value = IID_IQAVTools;
};
template <>
struct InterfaceId<IAccessApplication> {
    static constexpr const GUID& Value = IID_IAccessApplication;
};
template <>
struct InterfaceId<IMD5> {
    static constexpr const GUID& Value = IID_IMD5;
};
template <>
struct InterfaceId<INTFSPermissions> {
    static constexpr const GUID& Value = IID_INTFSPermissions;
};
