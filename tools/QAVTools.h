#pragma once
// The QAVTools class: the automation object of an Access program found by its
// main window, and conversions between byte text, packed text and byte
// arrays. No state.

#include "TessalyTools.h"
#include "ToolsModule.h"

namespace TessalyTools {

class QAVTools final : public IQAVTools, public ISupportErrorInfo {
public:
    static HRESULT Create(const GUID& iid, void** object);

    HRESULT QueryInterface(const GUID& iid, void** object) override;
    TESSALY_IMPLEMENT_REFCOUNT()

    HRESULT GetAccessApplicationByHwnd(int32_t hWnd, IAccessApplication** result) override;
    HRESULT WideToNarrow(const std::u16string& strWide, std::u16string* result) override;
    HRESULT ByteArrayToWideString(const std::vector<uint8_t>* data, std::u16string* result) override;
    HRESULT NarrowToWide(const std::u16string& strNarrow, std::u16string* result) override;

    HRESULT InterfaceSupportsErrorInfo(const GUID& iid) override;

private:
    virtual ~QAVTools() = default;
    RefCount m_refs;
};

}  // namespace TessalyTools
