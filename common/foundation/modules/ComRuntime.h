#pragma once
// The modules room: creating the classes of in-process modules by class
// identifier (ComRuntime), registering a module (RegSvr32Module), and the
// modules the programs need registered with the start-up check that the
// tools module can be created (GlobalsDependencies).
//
// Creating classes of in-process modules by their class identifier, as the
// registry names them: HKEY_CLASSES_ROOT\CLSID\{..}\InprocServer32 holds the
// module's file, which is loaded once and kept for the life of the process.
// A class without that key is "not registered" (REGDB_E_CLASSNOTREG).

#include <string>

#include "ComTypes.h"
#include "ErrorRecord.h"

namespace ComRuntime {

// Creates an object and asks it for iid. Failures are returned, never raised.
HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** object);

// The thread's error information left by the last failing call into a loaded
// module (null when there is none); reading clears it.
ComPtr<IErrorInfo> GetErrorInfo();

// The text the system gives for a result code ("Class not registered" ...).
std::string HResultText(HRESULT hr);

// The error record of a failed call on object: its error information when the
// object offers it for iid, else the code's text with the fallback source.
ErrorRecord ErrorFromCall(HRESULT hr, IUnknown* object, const GUID& iid, const std::string& source);

// Creates the class or raises the failure as an error (number = the HRESULT).
template <typename T>
ComPtr<T> CreateObject(const GUID& clsid, const std::string& source) {
    ComPtr<T> object;
    const HRESULT hr = CreateInstance(clsid, InterfaceId<T>::Value, object.OutVoid());
    if (Failed(hr)) RaiseError(ErrorFromCall(hr, nullptr, InterfaceId<T>::Value, source));
    return object;
}

}  // namespace ComRuntime
