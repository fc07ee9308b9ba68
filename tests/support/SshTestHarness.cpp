/*
 * Sets up real accounts and private sshd children on loopback addresses, so that remote code can
 * be tested over true ssh logins, and takes them down again. Accounts and targets are added first,
 * then Start writes each target's config from both lists and waits until its sshd answers. A
 * failed setup step leaves its reason in m_error, and Start then refuses to run. The process id in
 * each account name lets a later harness recognise and remove what an ended test left. Teardown
 * follows an order, because listing an account's files needs the account to exist still.
 */
#include "support/SshTestHarness.h"

#include <cctype>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/FreePort.h"

namespace fs = std::filesystem;

namespace {
// AddAccount builds names from this prefix and CreatorOf parses them with it. An account with this
// prefix and a number is deleted by the sweep once no process has that number, so both sides must
// change together.
constexpr const char* AccountPrefix = "tessaly-t";
constexpr const char* SudoersFolder = "/etc/sudoers.d/";
constexpr const char* SudoTimestampFolder = "/run/sudo/ts/";
// The path is absolute because sshd executes itself again for its connections and refuses to start
// under a relative name.
constexpr const char* Sshd = "/usr/sbin/sshd";

// Letters only: in an account name they follow the process id directly, and a digit here would be
// read as part of that id.
std::string RandomLetters(size_t count) {
    static std::mt19937 random(std::random_device{}());
    std::string letters;
    for (size_t i = 0; i < count; ++i) letters += static_cast<char>('a' + random() % 26);
    return letters;
}

// The alphabet leaves out I, O, l, 0 and 1, which are easily confused, and has no colon or line
// break, which would upset the "name:password" line given to chpasswd.
std::string RandomPassword() {
    static std::mt19937 random(std::random_device{}());
    static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string password;
    for (int i = 0; i < 20; ++i) password += alphabet[random() % alphabet.size()];
    return password;
}

// Runs argv to its end with input on its standard input; its exit code, -1
// when it could not run or did not exit.
int RunQuietly(const std::vector<std::string>& argv, const std::string& input = {}) {
    return RunChildWithInput(argv, input).ExitCode;
}

// The account tools lock /etc/passwd and /etc/shadow; tests beside this one
// may hold the lock for a moment. They end with 1 (or 10 for the group file)
// when they could not update a file, which is tried again; any other answer
// (done, no such user, name taken) is final.
int RunAccountTool(const std::vector<std::string>& argv, const std::string& input = {}) {
    // The last code is kept outside the wait, so after 20 seconds of a held lock the caller gets
    // the 1 or 10 and sees a failure. A tool that could not run gives -1, which is not tried
    // again.
    int code = -1;
    WaitUntil([&] {
        code = RunQuietly(argv, input);
        return code != 1 && code != 10;
    }, std::chrono::seconds(20));
    return code;
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool Found(const std::string& program) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (Executable(std::string(folder) + program)) return true;
    return false;
}

// Signal 0 only asks whether the process exists. EPERM means that it does but belongs to someone
// else, so that counts as running.
bool ProcessRuns(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has ended all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the program name, which stands in parentheses and may hold some
    // itself: in "4711 (a) b) Z 1" only the last ")" leads to the Z. A stat file that cannot be
    // read counts as running, so a doubtful process keeps its account.
    const auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

// The test process in "tessaly-t<pid><letters>", 0 for another name.
pid_t CreatorOf(const std::string& name) {
    // "tessaly-t4711abcd" gives 4711, since strtol stops at the first letter. "tessaly-test" also
    // has the prefix but no digit after it, so it gives 0 and is left alone.
    if (name.rfind(AccountPrefix, 0) != 0) return 0;
    const char* digits = name.c_str() + std::char_traits<char>::length(AccountPrefix);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    return end != digits && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::vector<std::string> AccountsOnMachine() {
    std::vector<std::string> names;
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (CreatorOf(name) != 0) names.push_back(name);
    }
    return names;
}

void RemoveAccountFiles(const std::string& name) {
    // The error codes are dropped on purpose: an account without sudo has neither file, and
    // removal must go on to the next step.
    std::error_code ignored;
    fs::remove(SudoersFolder + name, ignored);
    fs::remove(SudoTimestampFolder + name, ignored);
}

// Accounts and drop-ins left by test processes that ended without removing them.
void SweepStaleAccounts() {
    // The names were all read before the first userdel, so rewriting /etc/passwd does not disturb
    // the loop. A process id that is in use again keeps its old account until a later sweep.
    for (const std::string& name : AccountsOnMachine()) {
        if (ProcessRuns(CreatorOf(name))) continue;
        RunAccountTool({"userdel", "-f", name});
        RemoveAccountFiles(name);
    }
    // A second pass by file name finds drop-ins whose account is already gone from /etc/passwd,
    // which the loop above cannot see. A folder that cannot be opened simply yields no entries.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SudoersFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (CreatorOf(name) != 0 && !ProcessRuns(CreatorOf(name))) RemoveAccountFiles(name);
    }
}

// Tells only that something accepts TCP connections there; no ssh greeting is read. StartSshd
// therefore also checks that its own child still runs.
bool Answers(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

// A running service holds its pid file locked; an unlocked one is left over
// and its number may since belong to another process.
bool HeldByRunningService(const fs::path& pidFile) {
    const int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock an immediate answer instead of a wait. Other flock errors do not
    // count as held, and a lock gained here is given up by the close.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Keeps a value with blanks together as one argument of the SetEnv line.
std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

// The entries directly in /tmp that the uid owns (links by their own owner).
std::set<std::string> TmpEntriesOwnedBy(uid_t uid) {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/tmp", error)) {
        struct stat info {};
        // An entry that vanishes between the listing and lstat is passed over.
        if (::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == uid) found.insert(entry.path());
    }
    return found;
}
}  // namespace

std::string SshTestHarness::Unavailable() {
    // The constructor does not ask this itself, so a test has to call it before making a harness.
    if (::geteuid() != 0) return "the ssh harness makes accounts and runs sshd: it needs root";
    if (!Executable(Sshd)) return "the ssh harness needs /usr/sbin/sshd (scripts/install-deps installs openssh-server)";
    for (const char* tool : {"useradd", "userdel", "chpasswd", "sudo", "visudo", "ssh-keygen"})
        if (!Found(tool)) return std::string("the ssh harness needs ") + tool;
    return {};
}

SshTestHarness::SshTestHarness() {
    SweepStaleAccounts();
    // The logins reach their homes and the targets' roots inside this folder.
    ::chmod(m_folder.Path().c_str(), 0755);
    // One port serves all targets, since each listens on an address of its own.
    m_port = FreeTcpUdpPort();
    // sshd keeps its privilege-separated children there.
    if (!fs::exists("/run/sshd")) {
        ::mkdir("/run/sshd", 0755);
        ::chmod("/run/sshd", 0755);
    }
}

SshTestHarness::~SshTestHarness() {
    // m_folder is destroyed only after this body, so the pid files are still there for
    // StopServicesUnder. Accounts go last, when the sshds that let them log in have been let go.
    for (const auto& target : m_targets) ::unsetenv(PanelVariableName(target->Address).c_str());
    for (const auto& target : m_targets) StopServicesUnder(target->Root);
    for (auto& target : m_targets) target->Sshd.reset();
    for (const SshTestAccount& account : m_accounts) RemoveAccount(account);
}

const SshTestAccount& SshTestHarness::AddAccount(bool sudo) {
    // The reference returned stays valid as more accounts are added, because a deque does not move
    // its elements when it grows at the end. It is returned after a failure too, so check Error()
    // or the result of Start.
    SshTestAccount account;
    // Nine characters of prefix, up to seven digits and four letters make at most 20, within the
    // 32 that useradd allows.
    account.Name = AccountPrefix + std::to_string(::getpid()) + RandomLetters(4);
    account.Password = RandomPassword();
    account.Sudo = sudo;
    const std::string home = m_folder / ("home-" + account.Name);
    ::mkdir(home.c_str(), 0700);
    // A system account: no subordinate ids, no mail spool; the shared group
    // nogroup, so that no group of its own is made.
    if (RunAccountTool({"useradd", "-r", "-M", "-N", "-g", "nogroup", "-d", home, "-s", "/bin/sh", account.Name}) != 0) {
        m_error = "useradd " + account.Name + " failed";
        return m_accounts.emplace_back(account);
    }
    // Recorded before the remaining steps, so the destructor removes the account even if one of
    // them fails.
    m_accounts.push_back(account);
    if (const passwd* entry = ::getpwnam(account.Name.c_str())) {
        const int chowned = ::chown(home.c_str(), entry->pw_uid, entry->pw_gid);
        (void)chowned;
        // Must be taken before the first login: whatever the uid owns in /tmp now came from an
        // earlier account and is not to be blamed on this one.
        m_tmpEntriesBefore[account.Name] = TmpEntriesOwnedBy(entry->pw_uid);
    }
    if (RunAccountTool({"chpasswd"}, account.Name + ":" + account.Password + "\n") != 0)
        m_error = "chpasswd for " + account.Name + " failed";
    if (sudo) {
        // The rule has no NOPASSWD, so sudo still asks for the password; without the lecture, its
        // first use prints the same as later ones.
        const std::string draft = m_folder / ("sudoers-" + account.Name);
        std::ofstream(draft) << account.Name << " ALL=(ALL) ALL\n"
                             << "Defaults:" << account.Name << " lecture=never\n";
        if (RunQuietly({"visudo", "-cf", draft}) != 0) {
            m_error = "visudo refused the drop-in of " + account.Name;
        } else {
            // sudo skips names with a dot, so the file is complete before it counts.
            const std::string pending = std::string(SudoersFolder) + "." + account.Name;
            // The draft may lie on another file system, where a rename would fail. It is copied
            // beside its goal first, given its mode, and then renamed in one step.
            fs::copy_file(draft, pending, fs::copy_options::overwrite_existing);
            ::chmod(pending.c_str(), 0440);
            fs::rename(pending, SudoersFolder + account.Name);
        }
    }
    return m_accounts.back();
}

std::vector<std::string> SshTestHarness::TmpEntriesMadeBy(const SshTestAccount& account) const {
    std::vector<std::string> made;
    const passwd* entry = ::getpwnam(account.Name.c_str());
    const auto before = m_tmpEntriesBefore.find(account.Name);
    // Without a snapshot nothing is reported, since old entries could not be told from new ones
    // and RemoveAccount deletes what this returns.
    if (!entry || before == m_tmpEntriesBefore.end()) return made;
    for (const std::string& path : TmpEntriesOwnedBy(entry->pw_uid))
        if (!before->second.count(path)) made.push_back(path);
    return made;
}

void SshTestHarness::RemoveAccount(const SshTestAccount& account) const {
    std::error_code ignored;
    // Comes before userdel, because TmpEntriesMadeBy looks up the uid by the account's name.
    for (const std::string& path : TmpEntriesMadeBy(account)) fs::remove_all(path, ignored);
    RemoveAccountFiles(account.Name);
    RunAccountTool({"userdel", "-f", account.Name});
}

// The panel names a workstation's variables in its own environment, under
// TESSALY_REMOTE_ENV_ and the computer's name with "_" for every character
// other than a letter or a digit.
std::string SshTestHarness::PanelVariableName(const std::string& address) {
    std::string name = "TESSALY_REMOTE_ENV_";
    for (const char c : address) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

SshTestTarget& SshTestHarness::AddTarget(const std::map<std::string, std::string>& environment,
                                         const std::map<std::string, std::string>& loginOnly) {
    auto target = std::make_unique<SshTestTarget>();
    const size_t number = m_targets.size() + 2;
    target->Address = "127.0.0." + std::to_string(number);
    target->Folder = m_folder / ("sshd-" + std::to_string(number));
    target->Root = m_folder / ("target-" + std::to_string(number)) + "/";
    fs::create_directories(target->Folder);
    fs::create_directories(target->Root);
    ::chmod(target->Root.c_str(), 0755);
    target->Environment = environment;
    if (!target->Environment.count("TESSALY_ROOT")) target->Environment["TESSALY_ROOT"] = target->Root;
    // Built before loginOnly is merged in, which is what keeps those variables from the panel.
    // Each variable is one "name=value" line.
    std::string panelValue;
    for (const auto& [name, value] : target->Environment) panelValue += name + "=" + value + "\n";
    ::setenv(PanelVariableName(target->Address).c_str(), panelValue.c_str(), 1);
    // A name given in both maps ends with the loginOnly value for logins, while the panel keeps
    // the other.
    for (const auto& [name, value] : loginOnly) target->Environment[name] = value;
    m_targets.push_back(std::move(target));
    return *m_targets.back();
}

bool SshTestHarness::MakeHostKey(SshTestTarget& target) {
    const std::string key = target.Folder + "/ssh_host_ed25519_key";
    std::error_code ignored;
    // ssh-keygen asks before it overwrites a key, so the old pair has to go first.
    fs::remove(key, ignored);
    fs::remove(key + ".pub", ignored);
    if (RunQuietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key}) != 0) {
        m_error = "ssh-keygen failed for " + target.Address;
        return false;
    }
    return true;
}

// Runs at every start of an sshd, so accounts and authorized keys added since the last one take
// effect then.
void SshTestHarness::WriteConfig(const SshTestTarget& target) const {
    std::ostringstream users;
    for (const SshTestAccount& account : m_accounts) users << ' ' << account.Name;
    std::ostringstream environment;
    // All variables go on a single SetEnv line, because sshd keeps the first value it finds for a
    // keyword.
    for (const auto& [name, value] : target.Environment) environment << ' ' << Quoted(name + "=" + value);
    std::ofstream config(target.Folder + "/sshd_config");
    config << "ListenAddress " << target.Address << "\n"
           << "Port " << m_port << "\n"
           << "HostKey " << target.Folder << "/ssh_host_ed25519_key\n"
           << "PidFile " << target.Folder << "/sshd.pid\n"
           << "UsePAM no\n"
           << "PasswordAuthentication yes\n";
    // With a keys file, StrictModes is off so that the owner and mode of that file and of the
    // homes do not decide whether a login works.
    if (m_authorizedKeys.empty())
        config << "PubkeyAuthentication no\n"
               << "AuthorizedKeysFile none\n";
    else
        config << "PubkeyAuthentication yes\n"
               << "AuthorizedKeysFile " << m_authorizedKeys << "\n"
               << "StrictModes no\n";
    config << "KbdInteractiveAuthentication no\n"
           << "PermitRootLogin no\n"
           << "AllowAgentForwarding no\n"
           << "X11Forwarding no\n"
           << "PrintMotd no\n"
           << "UseDNS no\n"
           << "AllowUsers" << users.str() << "\n"
           << "Subsystem sftp internal-sftp\n"
           << "SetEnv" << environment.str() << "\n";
}

bool SshTestHarness::StartSshd(SshTestTarget& target) {
    // An existing key is kept, so a plain restart shows clients the same host.
    if (!fs::exists(target.Folder + "/ssh_host_ed25519_key") && !MakeHostKey(target)) return false;
    WriteConfig(target);
    target.Sshd = std::make_unique<TestProcess>(Sshd, std::vector<std::string>{"-D", "-e", "-f", target.Folder + "/sshd_config"});
    if (!target.Sshd->Started()) {
        m_error = "sshd did not start for " + target.Address;
        return false;
    }
    // The wait also ends when the child dies, which saves the full ten seconds; that is why
    // Running is checked once more below.
    const bool answers = WaitUntil([&] { return !target.Sshd->Running() || Answers(target.Address, m_port); },
                                   std::chrono::seconds(10));
    if (!answers || !target.Sshd->Running()) {
        m_error = "sshd on " + target.Address + ":" + std::to_string(m_port) + " did not come up";
        return false;
    }
    return true;
}

bool SshTestHarness::Start() {
    // m_error is not cleared anywhere here, so one failed step makes each later Start fail as
    // well.
    if (!m_error.empty()) return false;
    for (auto& target : m_targets) {
        // A running sshd keeps the config it was started with, so accounts added afterwards cannot
        // log in there.
        if (target->Sshd && target->Sshd->Running()) continue;
        if (!StartSshd(*target)) return false;
    }
    return true;
}

bool SshTestHarness::ReplaceHostKey(SshTestTarget& target) {
    // The old sshd goes first to free the address and port. The key is made explicitly because
    // StartSshd would keep the existing one.
    target.Sshd.reset();
    return MakeHostKey(target) && StartSshd(target);
}

void SshTestHarness::StopServicesUnder(const std::string& root) {
    // root must end in "/", as AddTarget makes it.
    const std::string folder = root + "run/access-tessaly";
    std::vector<pid_t> running;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".pid" || !HeldByRunningService(entry.path())) continue;
        std::ifstream file(entry.path());
        long pid = 0;
        // Numbers below 2 are refused: kill takes 0 as the caller's own process group and -1 as
        // nearly every process.
        if (file >> pid && pid > 1 && ProcessRuns(static_cast<pid_t>(pid))) running.push_back(static_cast<pid_t>(pid));
    }
    // All are signalled before any is waited for, so they shut down side by side; each then has up
    // to ten seconds before SIGKILL.
    for (const pid_t pid : running) ::kill(pid, SIGTERM);
    for (const pid_t pid : running) {
        if (!WaitUntil([pid] { return !ProcessRuns(pid); }, std::chrono::seconds(10))) ::kill(pid, SIGKILL);
    }
}
