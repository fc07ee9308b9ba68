#include "RemoteFileDigests.h"

namespace RemoteFileDigests {
namespace {
constexpr int32_t InvalidData = 13;

// One line per argument, in order. md5sum reads the file on its input so
// that no name, however odd, changes the shape of its line.
constexpr const char* Script = R"(for f do
  if [ -f "$f" ] && d=$(md5sum < "$f"); then printf '%s\n' "${d%% *}"; else echo -; fi
done
)";

bool IsDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
}  // namespace

int32_t Of(RemoteShell& shell, const std::vector<std::string>& paths, std::vector<std::string>& digests) {
    digests.clear();
    if (paths.empty()) return 0;
    std::vector<std::string> argv{"sh", "-c", Script, "digests"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    CommandResult result;
    if (const int32_t ran = shell.Execute(argv, {}, result); ran != 0) return ran;
    size_t start = 0;
    while (start < result.Stdout.size()) {
        const size_t end = result.Stdout.find('\n', start);
        if (end == std::string::npos) break;
        const std::string line = result.Stdout.substr(start, end - start);
        if (line != NoFile && !IsDigest(line)) break;
        digests.push_back(line);
        start = end + 1;
    }
    if (result.ExitStatus != 0 || start != result.Stdout.size() || digests.size() != paths.size()) {
        digests.clear();
        return InvalidData;
    }
    return 0;
}
}  // namespace RemoteFileDigests
