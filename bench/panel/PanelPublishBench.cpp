// Publishing a version of 1 GiB (one file of 512 MiB and 5,000 of 100 KiB in
// 50 folders) from the main window, in process and offscreen, logged in to a
// scripted service end, into the panel repository on the same file system:
// the release steps with the copy dialog, the read-back and the short
// transaction. Against
// `cp -r --reflink=never <src>/. <dst>/ && find <dst> -type f -exec md5sum {} +`,
// timed around the child.
//
// The clock starts when the release question is answered (the version
// dialog's OK, answered by the bench as the administrator would), which is
// the call of the release steps, and stops when FRONTEND_UPDATED reaches the
// service end's socket: the service end reads on a thread of its own, so the
// window's reload of its lists after the notice is not counted.
//
// Each figure is the median of 5 timed publishes (each a new version) after
// one untimed publish (a warm cache); the parts of each are printed.
// Target: the publish <= 1.5 x the baseline. Every file lives in one folder
// under /tmp, removed at the end.
//
// Usage: bench_panel_publish [rounds, default 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BoundGrid.h"
#include "CurrentRow.h"
#include "Frame.h"
#include "GlobalsDatabase.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "PanelBench.h"
#include "PanelBenchWindow.h"
#include "ServicePaths.h"
#include "UtilMessage.h"
#include "clsServerMainFrontend.h"
#include "frmServerMain.h"
#include "frmServerMainFrontendVersion.h"
#include "platform/jet/Field.h"

namespace {
using Bench::Spin;
namespace fs = std::filesystem;
using Bench::Clock;

constexpr size_t kBigFile = size_t{512} << 20;
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr size_t kSmallFile = 100 << 10;

// The bench's one folder under /tmp, removed whatever way the bench ends.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = "/tmp/tessaly-bench-publish-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The service end of the panel link on a thread of its own: it answers the
// login and notes when each command arrives, so that the moment a message is
// handed to the panel's socket is seen while the panel's thread goes on.
class ThreadedServiceEnd {
public:
    explicit ThreadedServiceEnd(std::string databasePath) : m_databasePath(std::move(databasePath)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the service end cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ThreadedServiceEnd() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    bool LoggedIn() const { return m_loggedIn; }
    // When the latest message of the command arrived; none before it did.
    std::optional<Clock::time_point> Arrival(const std::string& command) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_arrivals.rbegin(); it != m_arrivals.rend(); ++it)
            if (it->second == command) return it->first;
        return std::nullopt;
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.clear();
    }

private:
    // Waits up to 50 ms for fd to be readable, so that the thread sees m_stop.
    static bool Readable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 50) > 0;
    }
    void Serve() {
        int link = -1;
        while (!m_stop && link < 0)
            if (Readable(m_listener)) link = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string pending;
        char buffer[65536];
        while (!m_stop && link >= 0) {
            if (!Readable(link)) continue;
            const ssize_t n = ::read(link, buffer, sizeof buffer);
            if (n <= 0) break;
            const auto now = Clock::now();
            pending.append(buffer, static_cast<size_t>(n));
            while (pending.size() >= 4) {
                const int32_t size = Frame::BytesToLength(pending.data());
                if (pending.size() < 4 + static_cast<size_t>(size)) break;
                Received(link, pending.substr(4, static_cast<size_t>(size)), now);
                pending.erase(0, 4 + static_cast<size_t>(size));
            }
        }
        if (link >= 0) ::close(link);
    }
    void Received(int link, const std::string& message, Clock::time_point when) {
        if (message.empty()) return;  // keep-alive
        std::string context, command, data;
        Util::SplitMessage(message, context, command, data);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals.emplace_back(when, command);
        }
        if (command == "LOGIN") {
            const std::string reply =
                Frame::Encode(Util::BuildMessage("", "LOGIN_OK", Util::JoinParams({m_databasePath})));
            if (::write(link, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) m_loggedIn = true;
        }
    }

    std::string m_databasePath;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_loggedIn{false};
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, std::string>> m_arrivals;
};

void WriteFile(const std::string& path, const std::string& block, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// The source folder; answers the extra files (all but the main database).
std::vector<std::string> MakeSource(const std::string& root) {
    std::mt19937 random(46);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    fs::create_directories(root);
    // The main database is a small real one (the release checks open it);
    // the big file travels as an extra file.
    auto db = Jet::Database::Create(root + "/App.mdb");
    db->ExecuteScript("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT(50))");
    db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("08.50"));
    db->Close();
    WriteFile(root + "/Big.bin", block, kBigFile);
    std::vector<std::string> extra{"Big.bin"};
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir = "f" + std::to_string(folder);
        fs::create_directories(root + "/" + dir);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const std::string name = dir + "/file" + std::to_string(file) + ".bin";
            WriteFile(root + "/" + name, block.substr(static_cast<size_t>(file) * 997, kSmallFile), kSmallFile);
            extra.push_back(name);
        }
    }
    return extra;
}

int32_t AddFrontend(const std::string& source, const std::vector<std::string>& extra) {
    clsServerMainFrontend record;
    record.Name = "Bench";
    record.SourcePath = source + "/";
    record.SourceFilename = source + "/App.mdb";
    record.DesktopIconName = "Bench";
    record.MenuIconName = "Bench";
    record.AllowedAccessVersions = LongVector();
    record.AllowedAccessVersions.Add(9);
    for (const auto& name : extra) record.SourceFiles.Add(name);
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    return record.SaveToRecordset(*rs, true);
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The destination emptied and the disk settled, untimed.
void PrepareBaseline(const std::string& destination) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    ::sync();
}

// The child alone; answers its seconds, negative when it failed.
double RunBaseline(const std::string& source, const std::string& destination) {
    const std::string command = "cp -r --reflink=never '" + source + "/.' '" + destination +
                                "/' && find '" + destination + "' -type f -exec md5sum {} + >/dev/null";
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = Seconds(start, Clock::now());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The versions the bench published: their folders go before the next round,
// so that the repository never holds more than two copies at once.
void RemoveVersionFolders(const std::string& frontendFolder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(frontendFolder, ignored)) fs::remove_all(entry.path(), ignored);
}

// The last lines of a log, for a failure's report (the folder goes at the end).
std::string LogTail(const std::string& path, size_t lines = 30) {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string tail;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) tail += all[i] + "\n";
    return tail;
}

struct Round {
    double total = 0, copy = 0, readBack = 0, transaction = 0;
};

// One publish from the window: the version dialog answered with OK, the
// release question with Yes (the clock starts there). False when it failed.
bool Publish(frmServerMain& window, ThreadedServiceEnd& service, Round& round) {
    std::optional<Clock::time_point> start;
    Globals::Gui().ShowMessageBox = [&start](const std::string& prompt, int32_t, const std::string&, bool) {
        if (prompt.rfind("You are about to release version", 0) == 0) {
            start = Clock::now();
            return Globals::MsgBoxAnswer::Yes;
        }
        std::fprintf(stderr, "bench: unexpected box: %s\n", prompt.c_str());
        return Globals::MsgBoxAnswer::OK;
    };
    QTimer answer;
    bool shown = false;
    QObject::connect(&answer, &QTimer::timeout, [&shown] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<frmServerMainFrontendVersion*>(widget); dialog && dialog->isVisible()) {
                shown = true;
                dialog->cmdOK->click();
                return;
            }
    });
    answer.start(20);
    service.Forget();
    window.NewFrontendVersion();
    answer.stop();
    if (!start) {
        std::fprintf(stderr, "bench: %s\n", shown ? "the release question was not asked" : "the version dialog did not show");
        return false;
    }
    if (!Spin([&] { return service.Arrival("FRONTEND_UPDATED").has_value(); }, 10000)) return false;
    const auto& parts = window.LastReleaseTimings();
    round = {Seconds(*start, *service.Arrival("FRONTEND_UPDATED")), parts.CopyMs / 1000.0, parts.ReadBackMs / 1000.0,
             parts.TransactionMs / 1000.0};
    return true;
}

int RunBench(int rounds, const std::string& root) {
    const std::string source = root + "/dev/App";
    const std::vector<std::string> extra = MakeSource(source);
    Bench::PreparePanelRepository(root, root + "/panel.log");
    Globals::Hooks().NameProgram("Server");
    Globals::InitializeDatabase();
    const int32_t frontendID = AddFrontend(source, extra);
    const std::string repository = GlobalsServer::RepositoryPath();

    ThreadedServiceEnd service(GlobalsServer::DatabasePath());
    ::setenv("TESSALY_SERVER_PORT", std::to_string(service.Port()).c_str(), 1);
    fs::create_directories(Svc::RunFolder());
    std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";

    auto* window = new frmServerMain;
    window->Load();
    window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    if (!Spin([&] { return service.LoggedIn() && window->ServerConnected(); }, 15000)) {
        std::fprintf(stderr, "bench: the window did not log in to the service end\n");
        return 1;
    }
    window->UpdateFrontends(frontendID);
    const int32_t row = CurrentRow::Of(*window->grdFrontends);
    if (row < 1 || window->Binding(window->grdFrontends)->KeyOfRow(row).ToLong() != frontendID) {
        std::fprintf(stderr, "bench: the window did not select the bench's frontend\n");
        return 1;
    }

    std::printf("publish of 1 GiB (1 x 512 MiB, 5,000 x 100 KiB) into the panel repository, %d rounds after one "
                "untimed, load %s\n",
                rounds, Bench::LoadAverage().c_str());
    std::vector<double> totals, copies, readBacks, transactions;
    int status = 0;
    for (int round = 0; round <= rounds; ++round) {
        RemoveVersionFolders(repository + std::to_string(frontendID));
        ::sync();
        Round figures;
        if (!Publish(*window, service, figures)) {
            std::fprintf(stderr, "bench: the publish failed; the end of the panel's log:\n%s\n",
                         LogTail(root + "/panel.log").c_str());
            status = 1;
            break;
        }
        std::printf("  %s %7.3f s  copy %7.3f  read-back %7.3f  transaction %6.3f\n", round == 0 ? "warm " : "timed",
                    figures.total, figures.copy, figures.readBack, figures.transaction);
        std::fflush(stdout);
        if (round == 0) continue;
        totals.push_back(figures.total);
        copies.push_back(figures.copy);
        readBacks.push_back(figures.readBack);
        transactions.push_back(figures.transaction);
    }
    QPointer<frmServerMain> alive(window);
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::Gui().ShowMessageBox = nullptr;
    Globals::CloseDatabase();
    if (status != 0) return status;
    RemoveVersionFolders(repository + std::to_string(frontendID));

    const double publish = Bench::Median(totals);
    std::vector<double> baselines;
    const std::string destination = root + "/baseline";
    for (int round = 0; round <= rounds; ++round) {
        PrepareBaseline(destination);
        const double seconds = RunBaseline(source, destination);
        if (seconds < 0) return 1;
        std::printf("  %s cp + md5sum %7.3f s\n", round == 0 ? "warm " : "timed", seconds);
        if (round > 0) baselines.push_back(seconds);
    }
    fs::remove_all(destination);
    const double baseline = Bench::Median(baselines);
    std::printf("publish median %.3f s (copy %.3f, read-back %.3f, transaction %.3f)\n", publish,
                Bench::Median(copies), Bench::Median(readBacks), Bench::Median(transactions));
    std::printf("cp + md5sum    %.3f s\n", baseline);
    std::printf("ratio %.2f (target <= 1.50): %s\n", publish / baseline, publish / baseline <= 1.5 ? "met" : "NOT met");
    std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), Bench::LoadAverage().c_str());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    BenchFolder folder;
    const std::string runtime = folder.Path() + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RunBench(rounds, folder.Path());
}
