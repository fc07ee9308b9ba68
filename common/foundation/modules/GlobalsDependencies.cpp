/*
 * Makes sure at start-up that the tools object can be created, and repairs the registration when
 * it cannot. ToolsRegisteredCheck tries to create it; on failure RegisterDependancies looks for
 * each listed library and registers it, and creation is tried once more. Problems go to the log,
 * and the caller learns of a failure by a null pointer.
 */
#include "GlobalsDependencies.h"

#include <sys/stat.h>

#include "ComRuntime.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "RegSvr32Module.h"
#include "UtilPaths.h"

namespace Globals {
namespace {

// The system's folder for shared libraries, where an installation may have
// put the dependencies instead of beside the program.
std::string SystemLibraryFolder() { return "/usr/lib/"; }

// stat follows symbolic links, so a link to a library counts as a file; a folder or a dangling
// link does not.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Splits at each bar and keeps empty parts: "a|b" gives "a" and "b", "a|" gives "a" and an empty
// part, and an empty text gives one empty part.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return parts;
}

}  // namespace

const std::vector<std::string>& RegSvrFiles() {
    static const std::vector<std::string> files = SplitList(TessalyToolsFileName);
    return files;
}

void RegisterDependancies() {
    try {
        LogMessage("Registering dependancies");
        for (const std::string& name : RegSvrFiles()) {
            // The name is appended as it is, so AppPath has to end in a slash. A copy beside the
            // program wins over the system's.
            std::string path = Util::AppPath() + name;
            if (!IsFile(path)) path = SystemLibraryFolder() + name;
            if (!IsFile(path)) {
                LogMessage("Warning: " + name + " does not exist");
                continue;
            }
            LogMessage("Registering " + path);
            if (!RegSvr32Module::RegisterServer(path, true)) LogMessage("Error registering " + name);
        }
    } catch (...) {
        HandleError("Globals.RegisterDependancies", true);
    }
}

ComPtr<IQAVTools> ToolsRegisteredCheck() {
    ComPtr<IQAVTools> tools;
    HRESULT hr = E_FAIL;
    try {
        hr = ComRuntime::CreateInstance(CLSID_QAVTools, IID_IQAVTools, tools.OutVoid());
        if (Failed(hr)) {
            LogMessage("Tools does not appear to be registered correctly, registering dependancies");
            try {
                RegisterDependancies();
            } catch (...) {
                // Reported by RegisterDependancies; the check goes on.
            }
            // The second try can succeed because CreateInstance reads the registry afresh and
            // LoadModule remembers no failures.
            hr = ComRuntime::CreateInstance(CLSID_QAVTools, IID_IQAVTools, tools.OutVoid());
        }
        if (Failed(hr)) LogMessage("Unable to load tools: " + ComRuntime::HResultText(hr));
    } catch (...) {
        // The check never stops start-up; its log lines are its only trace.
    }
    return tools;
}

}  // namespace Globals
