#pragma once
// The MD5 class: the RFC 1321 digest of one message at a time, over the
// digest algorithm the programs also link directly.

#include "Md5Digest.h"
#include "TessalyTools.h"
#include "ToolsModule.h"

namespace TessalyTools {

class MD5 final : public IMD5, public ISupportErrorInfo {
public:
    static HRESULT Create(const GUID& iid, void** object);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    TESSALY_IMPLEMENT_REFCOUNT()

    HRESULT Init() override;
    HRESULT AppendData(const std::vector<uint8_t>* data) override;
    HRESULT Finish() override;
    HRESULT get_DigestAsHexString(std::string* result) override;
    HRESULT get_DigestAsBytes(std::vector<uint8_t>* result) override;
    HRESULT AppendString(const std::u16string& str) override;

    HRESULT InterfaceSupportsErrorInfo(const GUID& iid) override;

private:
    virtual ~MD5() = default;
    RefCount m_refs;
    Md5Digest m_digest;  // initialised on creation
};

}  // namespace TessalyTools
