#pragma once
// The component model shared by the tools module and its callers: result codes,
// class and interface identifiers, reference-counted interfaces, class
// factories, error information, and a smart pointer. Header only: callers need
// no library of the module to use it.
//
// An object is a C++ object behind an abstract interface. QueryInterface hands
// out another interface of the same object with a reference added; Release
// destroys the object with its last reference. Error information is a
// per-thread record kept by the module (GetErrorInfo/SetErrorInfo exports).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x8004F002);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
// The object's program has gone away.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }
// The HRESULT of a Windows error code (facility 7).
inline HRESULT HResultFromWin32(uint32_t code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    bool operator==(const GUID& other) const { return std::memcmp(this, &other, sizeof(GUID)) == 0; }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
inline std::string GuidToString(const GUID& guid) {
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

class ISupportErrorInfo : public IUnknown {
public:
    virtual HRESULT InterfaceSupportsErrorInfo(const GUID& iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// A thread's last error description. Texts are UTF-8.
class IErrorInfo : public IUnknown {
public:
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(std::string* source) = 0;
    virtual HRESULT GetDescription(std::string* description) = 0;
    virtual HRESULT GetHelpFile(std::string* helpFile) = 0;
    virtual HRESULT GetHelpContext(uint32_t* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_ISupportErrorInfo{
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr GUID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// The identifier an interface type is asked for by.
template <typename T>
struct InterfaceId;
template <>
struct InterfaceId<IUnknown> {
    static constexpr const GUID& Value = IID_IUnknown;
};
template <>
struct InterfaceId<IClassFactory> {
    static constexpr const GUID& Value = IID_IClassFactory;
};
template <>
struct InterfaceId<ISupportErrorInfo> {
    static constexpr const GUID& Value = IID_ISupportErrorInfo;
};
template <>
struct InterfaceId<IErrorInfo> {
    static constexpr const GUID& Value = IID_IErrorInfo;
};

// Holds one reference to an interface.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* ptr) {
        ComPtr result;
        result.m_ptr = ptr;
        return result;
    }
    void Reset() {
        if (m_ptr) {
            T* ptr = m_ptr;
            m_ptr = nullptr;
            ptr->Release();
        }
    }
    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out parameters: releases what is held and returns the slot.
    T** Out() {
        Reset();
        return &m_ptr;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    template <typename U>
    ComPtr<U> As() const {
        ComPtr<U> other;
        if (m_ptr) m_ptr->QueryInterface(InterfaceId<U>::Value, other.OutVoid());
        return other;
    }

private:
    T* m_ptr = nullptr;
};

// The module's exports, by name.
extern "C" {
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** object);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using GetErrorInfoFn = HRESULT (*)(uint32_t reserved, IErrorInfo** info);
using SetErrorInfoFn = HRESULT (*)(uint32_t reserved, IErrorInfo* info);
}
