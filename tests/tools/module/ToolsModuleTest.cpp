/*
 * Tests the built tools module from the outside: what registration writes and unregistration
 * removes, how objects are created by class id, what the exported entry points answer, and what
 * the string and digest objects return. The fixtures give each test a registry in its own
 * temporary root, with nothing registered at first; QAVToolsConversions then registers the module
 * and creates the object its tests call. The entry-point test loads the library itself and needs
 * no registration. A refused text gives an HRESULT and also an error record, which the caller
 * fetches after the failed call.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ComRuntime.h"
#include "RegSvr32Module.h"
#include "Registry.h"
#include "TessalyTools.h"
#include "ToolsFixture.h"

namespace {

// Every key and value under a key of HKCR, one line each, in enumeration order.
void Dump(const std::string& path, std::string& out) {
    // Values come before subkeys, and a subkey's name is written before the call goes down into
    // it. The key passed in is not written itself; the caller does that.
    Reg::IRegistry& registry = Reg::MachineRegistry();
    std::vector<std::string> names;
    registry.EnumValues(Reg::HKEY_CLASSES_ROOT, path, names);
    for (const std::string& name : names) {
        Reg::RegValue value;
        registry.GetValue(Reg::HKEY_CLASSES_ROOT, path, name, value);
        out += path + " [" + name + "] = " + value.AsString() + "\n";
    }
    std::vector<std::string> keys;
    registry.EnumKeys(Reg::HKEY_CLASSES_ROOT, path, keys);
    for (const std::string& key : keys) {
        out += path + "\\" + key + "\n";
        Dump(path + "\\" + key, out);
    }
}

std::string DumpClasses() {
    std::string out;
    for (const char* key : {"TessalyTools.QAVTools.1", "TessalyTools.QAVTools", "TessalyTools.MD5.1",
                            "TessalyTools.MD5", "TessalyTools.NTFSPermissions.1", "TessalyTools.NTFSPermissions",
                            "CLSID"}) {
        // A key that cannot be opened adds nothing, not even its name, so the dump tells a removed
        // key from an empty one.
        if (Reg::MachineRegistry().OpenKey(Reg::HKEY_CLASSES_ROOT, key) == 0) {
            out += std::string(key) + "\n";
            Dump(key, out);
        }
    }
    return out;
}

class ToolsModule : public ::testing::Test {
protected:
    MachineRootScope m_scope;
    const std::string m_module = BuiltModulePath();
};

}  // namespace

TEST_F(ToolsModule, RegistrationWritesOneSetOfKeysAndUnregistrationRemovesThem) {
    ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, true));
    const std::string once = DumpClasses();
    const std::string path = m_module;
    // This block is searched for as one piece, so an extra key or value in the middle of the class
    // breaks the match, and so does another order. Programmable has no value and gives its name
    // alone.
    const std::string expectedNtfs =
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58} [] = NTFSPermissions Class\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\InprocServer32\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\InprocServer32 [] = " + path + "\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\InprocServer32 [ThreadingModel] = Apartment\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\ProgID\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\ProgID [] = TessalyTools.NTFSPermissions.1\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\Programmable\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\TypeLib\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\TypeLib [] = {901BD885-7A75-440D-A67E-EB2B796A7047}\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\VersionIndependentProgID\n"
        "CLSID\\{929AF9D6-7CA4-42FC-ACCC-67320153FD58}\\VersionIndependentProgID [] = TessalyTools.NTFSPermissions\n";
    EXPECT_NE(once.find(expectedNtfs), std::string::npos) << once;
    const std::string expectedProgIds =
        "TessalyTools.QAVTools.1\nTessalyTools.QAVTools.1 [] = QAVTools Class\nTessalyTools.QAVTools.1\\CLSID\n"
        "TessalyTools.QAVTools.1\\CLSID [] = {7B9C5599-851F-4B05-9C9D-55ABB6172FDA}\n"
        "TessalyTools.QAVTools\nTessalyTools.QAVTools [] = QAVTools Class\nTessalyTools.QAVTools\\CLSID\n"
        "TessalyTools.QAVTools\\CLSID [] = {7B9C5599-851F-4B05-9C9D-55ABB6172FDA}\n";
    // rfind at position 0 asks whether the dump begins with this text; it does because QAVTools
    // comes first in the list of DumpClasses.
    EXPECT_EQ(once.rfind(expectedProgIds, 0), 0u) << once;
    EXPECT_NE(once.find("TessalyTools.NTFSPermissions\\CurVer [] = TessalyTools.NTFSPermissions.1\n"),
              std::string::npos);
    EXPECT_NE(once.find("CLSID\\{7B9C5599-851F-4B05-9C9D-55ABB6172FDA}\\InprocServer32 [ThreadingModel] = both\n"),
              std::string::npos);

    // Registering again must neither fail nor add or change a key.
    ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, true));
    EXPECT_EQ(DumpClasses(), once);

    ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, false));
    // The six program id keys are gone altogether; CLSID itself stays, with nothing under it.
    EXPECT_EQ(DumpClasses(), "CLSID\n");
}

TEST_F(ToolsModule, CreationNeedsRegistration) {
    // CreateInstance reports a missing class by its result and leaves the pointer empty, while
    // CreateObject throws a QAVError with the same number and a description.
    ComPtr<IQAVTools> tools;
    EXPECT_EQ(ComRuntime::CreateInstance(CLSID_QAVTools, IID_IQAVTools, tools.OutVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(tools);
    ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, true));
    ASSERT_EQ(ComRuntime::CreateInstance(CLSID_QAVTools, IID_IQAVTools, tools.OutVoid()), S_OK);
    ASSERT_TRUE(tools);
    tools.Reset();
    ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, false));
    try {
        ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, "Test.Create");
        FAIL() << "created an unregistered class";
    } catch (const QAVError& error) {
        EXPECT_EQ(error.Record().Number, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(error.Record().Description, "Class not registered");
    }
}

TEST_F(ToolsModule, EntryPoints) {
    void* handle = ::dlopen(m_module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnload, nullptr);
    // Both this call and the next pass an interface id where a class id belongs. The null out
    // pointer is reported instead of the unknown class, so it takes precedence.
    EXPECT_EQ(getClassObject(&IID_IMD5, &IID_IClassFactory, nullptr), E_POINTER);
    // The pointer starts as a non-null dummy to show that a failed call sets it to null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(&IID_IMD5, &IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(&CLSID_QAVTools, &IID_IClassFactory, factory.OutVoid()), S_OK);
    // Objects of other tests in this process may still hold the module.
    const HRESULT idle = canUnload();
    // idle was read with a factory already held and is compared again after the release: a factory
    // alone must not change the answer, while a living object makes it S_FALSE.
    ComPtr<IQAVTools> tools;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQAVTools, tools.OutVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    ComPtr<IUnknown> outer;
    // A non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(tools.Get(), IID_IQAVTools, outer.OutVoid()), CLASS_E_NOAGGREGATION);
    // Error information: QAVTools answers for any interface, MD5 for its own only.
    auto support = tools.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    ComPtr<IMD5> md5;
    ASSERT_EQ(getClassObject(&CLSID_MD5, &IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMD5, md5.OutVoid()), S_OK);
    EXPECT_EQ(md5.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(md5.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IMD5), S_OK);
    ComPtr<INTFSPermissions> permissions;
    ASSERT_EQ(getClassObject(&CLSID_NTFSPermissions, &IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_INTFSPermissions, permissions.OutVoid()), S_OK);
    EXPECT_FALSE(permissions.As<ISupportErrorInfo>());
    // permissions goes last to show that a single remaining object still holds the module. All
    // these pointers have to be released before dlclose, since Release runs code inside the
    // library.
    factory.Reset();
    tools.Reset();
    md5.Reset();
    support.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    permissions.Reset();
    EXPECT_EQ(canUnload(), idle);
    ::dlclose(handle);
}

class QAVToolsConversions : public ToolsModule {
protected:
    // Registration has to come first: CreateObject fails for a class that is not registered.
    void SetUp() override {
        ASSERT_TRUE(RegSvr32Module::RegisterServer(m_module, true));
        m_tools = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, "Test");
    }
    ComPtr<IQAVTools> m_tools;
};

TEST_F(QAVToolsConversions, PackingAndUnpacking) {
    std::u16string packed;
    // Two characters go into one unit, the first in the low byte: 0x61 and 0x62 give 0x6261. An
    // odd last character is padded with a zero byte, so unpacking the packed abc yields four
    // characters, the last one 0.
    ASSERT_EQ(m_tools->WideToNarrow(u"abc", &packed), S_OK);
    EXPECT_EQ(packed, (std::u16string{0x6261, 0x0063}));
    std::u16string bytes;
    ASSERT_EQ(m_tools->NarrowToWide(packed, &bytes), S_OK);
    EXPECT_EQ(bytes, (std::u16string{u'a', u'b', u'c', 0}));
    ASSERT_EQ(m_tools->WideToNarrow(u"\u00E9", &packed), S_OK);
    EXPECT_EQ(packed, std::u16string(1, 0x00E9));
    ASSERT_EQ(m_tools->WideToNarrow(u"", &packed), S_OK);
    EXPECT_TRUE(packed.empty());
    ASSERT_EQ(m_tools->NarrowToWide(u"", &bytes), S_OK);
    EXPECT_TRUE(bytes.empty());
    // Every byte value survives the round trip of an even-length byte text.
    std::u16string all;
    // Counting down puts 255 and 254 first, which pack to 0xFEFF. The 256 characters make 128
    // units, and with an even count no padding comes back.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char16_t>(255 - i));
    ASSERT_EQ(m_tools->WideToNarrow(all, &packed), S_OK);
    EXPECT_EQ(packed.size(), 128u);
    ASSERT_EQ(m_tools->NarrowToWide(packed, &bytes), S_OK);
    EXPECT_EQ(bytes, all);
    // Here each byte becomes a character of its own, with no pairing: 0xFF is U+00FF. A null array
    // counts as an empty one and clears the text left by the call before.
    const std::vector<uint8_t> array{0x41, 0xFF};
    std::u16string text;
    ASSERT_EQ(m_tools->ByteArrayToWideString(&array, &text), S_OK);
    EXPECT_EQ(text, (std::u16string{u'A', 0x00FF}));
    ASSERT_EQ(m_tools->ByteArrayToWideString(nullptr, &text), S_OK);
    EXPECT_TRUE(text.empty());
    const std::vector<uint8_t> none;
    ASSERT_EQ(m_tools->ByteArrayToWideString(&none, &text), S_OK);
    EXPECT_TRUE(text.empty());
}

TEST_F(QAVToolsConversions, WideCharactersAreRefusedWithErrorInformation) {
    std::u16string packed = u"unchanged";
    // U+0100 is the first character that does not fit in a byte. One such character refuses the
    // whole text, and the output keeps its old content although the a before it was valid.
    const HRESULT hr = m_tools->WideToNarrow(u"a\u0100", &packed);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(packed, u"unchanged");
    const ErrorRecord record = ComRuntime::ErrorFromCall(hr, m_tools.Get(), IID_IQAVTools, "Util.WideToNarrow");
    EXPECT_EQ(record.Number, static_cast<int32_t>(0x80070057));
    EXPECT_EQ(record.Source, "TessalyHelper.QAVTools");
    EXPECT_EQ(record.Description, "Wide characters are not supported");
    // The record names the class and is consumed by reading it.
    ASSERT_EQ(m_tools->WideToNarrow(u"\u20AC", &packed), E_INVALIDARG);
    // Fetching the record removes it, so the second fetch below must find none. The failed call
    // just above is there to set a new one.
    ComPtr<IErrorInfo> info = ComRuntime::GetErrorInfo();
    ASSERT_TRUE(info);
    GUID guid{};
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, CLSID_QAVTools);
    EXPECT_FALSE(ComRuntime::GetErrorInfo());
}

TEST_F(QAVToolsConversions, MD5ClassDigests) {
    ComPtr<IMD5> md5 = ComRuntime::CreateObject<IMD5>(CLSID_MD5, "Test");
    std::string hex;
    // The digest getters return S_FALSE along with a usable result, so a caller must not insist on
    // S_OK. Before Finish the text is 32 zeros; after it, with nothing appended, it is the digest
    // of the empty message.
    ASSERT_EQ(md5->Init(), S_OK);
    EXPECT_EQ(md5->get_DigestAsHexString(&hex), S_FALSE);
    EXPECT_EQ(hex, std::string(32, '0'));
    ASSERT_EQ(md5->Finish(), S_OK);
    ASSERT_EQ(md5->get_DigestAsHexString(&hex), S_FALSE);
    EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");

    md5->Init();
    ASSERT_EQ(md5->AppendString(u"abc"), S_OK);
    md5->Finish();
    md5->get_DigestAsHexString(&hex);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    md5->Init();
    const std::vector<uint8_t> abc{0x61, 0x62, 0x63};
    ASSERT_EQ(md5->AppendData(&abc), S_OK);
    // Neither refused call may leave a trace: the digest read below must still be that of abc,
    // with 0x90 first and 0x72 last as in the hex text above. The leading x would change it if it
    // were hashed before the whole text was checked.
    EXPECT_EQ(md5->AppendData(nullptr), E_FAIL);
    // A refused string leaves the message as it was.
    EXPECT_EQ(md5->AppendString(u"x\u20AC"), E_INVALIDARG);
    const ErrorRecord record = ComRuntime::ErrorFromCall(E_INVALIDARG, md5.Get(), IID_IMD5, "Test");
    EXPECT_EQ(record.Source, "TessalyHelper.MD5");
    EXPECT_EQ(record.Description, "Wide characters are not supported");
    md5->Finish();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(md5->get_DigestAsBytes(&bytes), S_FALSE);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[15], 0x72);

    // U+00E9 is hashed as its one ISO 8859-1 byte.
    md5->Init();
    md5->AppendString(u"\u00E9");
    md5->Finish();
    std::string accented;
    md5->get_DigestAsHexString(&accented);
    md5->Init();
    // Hashed as UTF-8 the text would be the two bytes 0xC3 0xA9, and the digests would differ.
    const std::vector<uint8_t> e9{0xE9};
    md5->AppendData(&e9);
    md5->Finish();
    md5->get_DigestAsHexString(&hex);
    EXPECT_EQ(accented, hex);
}
