/*
 * Finds the Access program behind a window handle and converts text between one character per byte
 * and two bytes per character. The methods keep nothing between calls, so they need no order.
 * WideToNarrow and NarrowToWide are inverses except for the padding of odd lengths. A refused
 * character and an unreachable display are reported with error information; the other failures are
 * bare codes.
 */
#include "QAVTools.h"

#include <new>

#include "AccessApplicationObject.h"
#include "DesktopWindows.h"

namespace TessalyTools {
namespace {
constexpr const char* kSource = "TessalyHelper.QAVTools";
}

HRESULT QAVTools::Create(const GUID& iid, void** object) {
    auto* created = new (std::nothrow) QAVTools;
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

HRESULT QAVTools::QueryInterface(const GUID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IQAVTools) {
        *object = static_cast<IQAVTools*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT QAVTools::InterfaceSupportsErrorInfo(const GUID&) { return S_OK; }

HRESULT QAVTools::GetAccessApplicationByHwnd(int32_t hWnd, IAccessApplication** result) {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    // Without the display no program can be looked for. That is the caller's
    // failure to handle; it does not end the caller's process.
    if (!Desktop::DisplayAvailable()) {
        return ReportComError(HResultFromWin32(Desktop::ERROR_NOT_READY), CLSID_QAVTools, kSource,
                              "The display cannot be reached to look for Access instances", 0, nullptr);
    }
    const auto application = Desktop::GetAccessApplicationByHwnd(hWnd);
    // Finding no such program is an answer, not an error: the caller gets S_OK and must test the
    // pointer, which is still null.
    if (!application) return S_OK;
    // The new object's reference goes to the caller as it is, without another AddRef, so the
    // caller has to release it.
    IAccessApplication* object = AccessApplicationObject::Create(*application);
    if (object == nullptr) return E_OUTOFMEMORY;
    *result = object;
    return S_OK;
}

HRESULT QAVTools::WideToNarrow(const std::u16string& strWide, std::u16string* result) {
    if (result == nullptr) return E_POINTER;
    // The whole text is checked before anything is packed, so a refusal leaves result unchanged.
    for (char16_t c : strWide) {
        if (c > 255) {
            return ReportComError(E_INVALIDARG, CLSID_QAVTools, kSource, "Wide characters are not supported", 0,
                                  nullptr);
        }
    }
    // Rounds up to hold an odd last byte: the three characters 41 42 43 (hex) need (3 + 1) / 2 = 2
    // units and become 4241 0043.
    std::u16string packed((strWide.size() + 1) / 2, u'\0');
    for (size_t i = 0; i < strWide.size(); ++i) {
        const char16_t byte = static_cast<char16_t>(strWide[i] & 0xFF);
        packed[i / 2] = static_cast<char16_t>(packed[i / 2] | ((i % 2 == 0) ? byte : static_cast<char16_t>(byte << 8)));
    }
    *result = std::move(packed);
    return S_OK;
}

HRESULT QAVTools::NarrowToWide(const std::u16string& strNarrow, std::u16string* result) {
    if (result == nullptr) return E_POINTER;
    // Always an even count: the units 4241 0043 (hex) give 41 42 43 00, so text of odd length
    // comes back from packing with a zero character at its end.
    std::u16string bytes(strNarrow.size() * 2, u'\0');
    for (size_t i = 0; i < strNarrow.size(); ++i) {
        bytes[2 * i] = static_cast<char16_t>(strNarrow[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char16_t>(strNarrow[i] >> 8);
    }
    *result = std::move(bytes);
    return S_OK;
}

HRESULT QAVTools::ByteArrayToWideString(const std::vector<uint8_t>* data, std::u16string* result) {
    if (result == nullptr) return E_POINTER;
    result->clear();
    if (data == nullptr) return S_OK;
    // The bytes are unsigned, so 0xFF becomes the character 0x00FF with no sign carried into the
    // high byte.
    result->assign(data->begin(), data->end());
    return S_OK;
}

}  // namespace TessalyTools
