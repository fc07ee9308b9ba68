/*
 * Feeds a message piece by piece into one running MD5 digest and gives the result as hexadecimal
 * text or raw bytes. Every call works on the same m_digest: Init starts a message, the append
 * calls add to it, and Finish closes it before the result is read. Only AppendString reports error
 * information; the other failures are bare codes.
 */
#include "MD5.h"

#include <new>

namespace TessalyTools {
namespace {
constexpr const char* kSource = "TessalyHelper.MD5";
}

HRESULT MD5::Create(const GUID& iid, void** object) {
    auto* created = new (std::nothrow) MD5;
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    // Drops the creation reference; the object lives on through the one QueryInterface added, or
    // is destroyed here if iid was refused.
    created->Release();
    return hr;
}

HRESULT MD5::QueryInterface(const GUID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMD5) {
        *object = static_cast<IMD5*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT MD5::InterfaceSupportsErrorInfo(const GUID& iid) { return iid == IID_IMD5 ? S_OK : S_FALSE; }

HRESULT MD5::Init() {
    m_digest.Init();
    return S_OK;
}

HRESULT MD5::AppendData(const std::vector<uint8_t>* data) {
    if (data == nullptr) return E_FAIL;
    m_digest.Append(data->data(), data->size());
    return S_OK;
}

HRESULT MD5::AppendString(const std::u16string& str) {
    // Gathered apart from the digest, so text refused halfway leaves the running message as it
    // was.
    std::string bytes;
    bytes.reserve(str.size());
    for (char16_t c : str) {
        if (c > 255) {
            return ReportComError(E_INVALIDARG, CLSID_MD5, kSource, "Wide characters are not supported", 0, nullptr);
        }
        bytes.push_back(static_cast<char>(c));
    }
    m_digest.Append(bytes);
    return S_OK;
}

HRESULT MD5::Finish() {
    m_digest.Finish();
    return S_OK;
}

HRESULT MD5::get_DigestAsHexString(std::string* result) {
    if (result == nullptr) return E_POINTER;
    *result = m_digest.HexDigest();
    // S_FALSE is not negative, so Succeeded accepts it, while a comparison with S_OK would take it
    // for a failure.
    return S_FALSE;
}

HRESULT MD5::get_DigestAsBytes(std::vector<uint8_t>* result) {
    if (result == nullptr) return E_POINTER;
    result->assign(m_digest.Digest(), m_digest.Digest() + Md5Digest::DigestSize);
    return S_FALSE;
}

}  // namespace TessalyTools
