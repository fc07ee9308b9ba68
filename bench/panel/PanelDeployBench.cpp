// The workstation client deployed from the progress dialog (in process,
// offscreen) to ten ssh targets of the test harness (127.0.0.2 to .11, one
// port, a sudo account), against scp of the same files to the same targets
// with a key made for the bench. Needs root (the harness makes accounts and
// runs sshd); without it, says so and ends.
//
// Figures: the whole run from the dialog's first showing to its summary
// line, and each step's time summed over the computers (a step lasts from
// its log line to the next); the copy phase is "Copying files" up to
// "Installing service". Fresh targets (reset between runs, untimed), then
// deploying again over them; medians of three, the sources read once before.
// Under each step, the connection's operations it spent its time in (summed
// over the computers, with their number).
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PanelBench.h"
#include "ProgramHooks.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "RemoteServiceModule.h"
#include "frmServerMainRemoteClientDeployProgess.h"
#include "platform/jet/Database.h"
#include "support/ChildProcess.h"
#include "support/FreePort.h"
#include "support/SshTestHarness.h"
#include "support/TempDir.h"
#include "SshConnection.h"
#include "TimedRemoteShell.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;
using Bench::Clock;
using Bench::Median;
using Bench::MillisecondsSince;

namespace {
constexpr int Targets = 10;
constexpr int Runs = 3;
const char* const CopyStep = "Copying files";

std::string Shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One run's figures: milliseconds in all and per step (summed over computers).
struct RunFigures {
    double whole = 0;
    std::map<std::string, double> steps;
    std::vector<std::string> order;  // steps in the order first seen
    std::string summary;
    OperationTimes operations;
};

// What the connections of the run spend their time in; the run's step is set as its lines come.
OperationTimes g_operations;

// Every connection of the deployment timed, its login as an operation of its own.
void TimeTheConnections() {
    RemoteServiceModule::TransportHooks().OpenShell = [](const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
        const Clock::time_point start = Clock::now();
        auto connection = std::make_unique<SshConnection>();
        const int32_t result = connection->Open(login);
        g_operations.Add("ssh login", MillisecondsSince(start));
        if (result == 0) shell = std::make_unique<TimedRemoteShell>(std::move(connection), g_operations);
        return result;
    };
}

// Runs the progress dialog to its summary line, timing each log line.
RunFigures Deploy(const StringVector& sources, const StringVector& computers, const std::string& user,
                  const std::string& password) {
    frmServerMainRemoteClientDeployProgess dialog;
    RunFigures figures;
    g_operations = OperationTimes{};
    Clock::time_point start{};
    struct ShowWatch : QObject {
        Clock::time_point* start;
        explicit ShowWatch(Clock::time_point* at) : start(at) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show && *start == Clock::time_point{}) *start = Clock::now();
            return false;
        }
    } watch(&start);
    dialog.installEventFilter(&watch);

    std::string currentStep;
    Clock::time_point stepStart{};
    int seen = 0;
    QObject::connect(&dialog.LogBox(), &QPlainTextEdit::textChanged, &dialog, [&] {
        const QStringList lines = dialog.LogBox().toPlainText().split('\n');
        for (; seen < lines.size(); ++seen) {
            const Clock::time_point now = Clock::now();
            const std::string line = lines[seen].mid(lines[seen].isEmpty() ? 0 : 9).toStdString();
            if (line.rfind("    ", 0) == 0) continue;  // a file line belongs to its step
            if (!currentStep.empty()) {
                if (!figures.steps.count(currentStep)) figures.order.push_back(currentStep);
                figures.steps[currentStep] += std::chrono::duration<double, std::milli>(now - stepStart).count();
            }
            currentStep = line.rfind("Connecting to ", 0) == 0 ? "Connecting" : line;
            stepStart = now;
            g_operations.Step = currentStep;
            if (line.find(" clients deployed.") != std::string::npos) {
                figures.whole = std::chrono::duration<double, std::milli>(now - start).count();
                figures.summary = line;
                currentStep.clear();
            }
            if (line.empty() || line == "Done") currentStep.clear();
        }
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &dialog, [&] {
        if (dialog.Done()) dialog.CancelButton().click();
    });
    closer.start(20);
    dialog.ShowModal(sources, computers, user, password);
    figures.operations = g_operations;
    return figures;
}

// A target as a new workstation: nothing but its database naming this
// machine as its server (where nothing answers, so nothing is broadcast).
void ResetTarget(const SshTestTarget& target) {
    SshTestHarness::StopServicesUnder(target.Root);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(target.Root, ignored)) fs::remove_all(entry.path(), ignored);
    const std::string database = MachineRootPlaces::Workstation(target.Root) + "QAVClient.mdb";
    fs::create_directories(fs::path(database).parent_path());
    fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVClientTemplate.mdb", database,
                  fs::copy_options::overwrite_existing);
    auto db = Jet::Database::Open(database);
    db->Execute("UPDATE Settings SET ServerAddress = '127.0.0.1'");
    db->Close();
}

// The client's files as a server holds them: the build's, without their
// debugging sections (the version note stays).
StringVector SourceFiles(const std::string& folder, uint64_t& bytes) {
    StringVector files;
    bytes = 0;
    const StringVector& required = RemoteServiceModule::RemoteService_RequiredFiles();
    for (int32_t i = 0; i < required.Count(); ++i) {
        const std::string copy = folder + "/" + required[i];
        fs::create_directories(fs::path(copy).parent_path());
        fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/" + required[i], copy, fs::copy_options::overwrite_existing);
        if (Shell("head -c 4 " + Quoted(copy)) == "\x7f" "ELF") Shell("objcopy --strip-debug " + Quoted(copy));
        bytes += fs::file_size(copy);
        files.Add(copy);
    }
    return files;
}

void WarmCache(const StringVector& files) {
    for (int32_t i = 0; i < files.Count(); ++i) Shell("cat " + Quoted(files[i]) + " > /dev/null");
}

// scp of the files to a staging folder of the account on each target, one
// target after the other; the folders are made before and removed after,
// untimed.
double ScpBaseline(SshTestHarness& harness, const SshTestAccount& account, const std::string& key,
                   const std::string& knownHosts, const StringVector& files) {
    const std::string options = "-i " + Quoted(key) + " -o UserKnownHostsFile=" + Quoted(knownHosts) +
                                " -o StrictHostKeyChecking=accept-new -o BatchMode=yes";
    std::vector<std::string> staging;
    for (const auto& target : harness.Targets()) {
        std::string folder = Shell("ssh -q " + options + " -p " + std::to_string(harness.Port()) + " " + account.Name +
                                   "@" + target->Address + " mktemp -d");
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
        staging.push_back(folder);
    }
    std::string names;
    for (int32_t i = 0; i < files.Count(); ++i) names += " " + Quoted(files[i]);
    const Clock::time_point start = Clock::now();
    for (size_t n = 0; n < harness.Targets().size(); ++n) {
        const std::string command = "scp -q -B " + options + " -P " + std::to_string(harness.Port()) + names + " " +
                                    account.Name + "@" + harness.Targets()[n]->Address + ":" + staging[n] + "/";
        if (std::system(command.c_str()) != 0) std::printf("scp to %s failed\n", harness.Targets()[n]->Address.c_str());
    }
    const double elapsed = MillisecondsSince(start);
    for (size_t n = 0; n < harness.Targets().size(); ++n)
        Shell("ssh -q " + options + " -p " + std::to_string(harness.Port()) + " " + account.Name + "@" +
              harness.Targets()[n]->Address + " rm -rf -- " + Quoted(staging[n]));
    return elapsed;
}

void PrintRun(const char* what, int run, const RunFigures& figures) {
    std::printf("%s run %d: %.0f ms (%s)\n", what, run, figures.whole, figures.summary.c_str());
    for (const auto& step : figures.order) {
        std::printf("    %-40s %8.0f ms\n", step.c_str(), figures.steps.at(step));
        std::vector<std::pair<double, std::string>> operations;
        for (const auto& [key, sum] : figures.operations.Sums)
            if (key.rfind(step + "|", 0) == 0)
                operations.push_back({sum.first, key.substr(step.size() + 1) + " x" + std::to_string(sum.second)});
        std::sort(operations.rbegin(), operations.rend());
        for (const auto& [ms, what] : operations) std::printf("        %-36s %8.0f ms\n", what.c_str(), ms);
    }
}

double StepOf(const RunFigures& figures, const std::string& step) {
    const auto found = figures.steps.find(step);
    return found == figures.steps.end() ? 0 : found->second;
}
}  // namespace

int main(int argc, char** argv) {
    // Each run's figures as soon as it ends (sshd's lines share the terminal).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::geteuid() != 0) {
        std::printf("bench_panel_deploy needs root (it makes accounts and runs sshd); skipped\n");
        return 0;
    }
    const std::string unavailable = SshTestHarness::Unavailable();
    if (!unavailable.empty()) {
        std::printf("bench_panel_deploy: the ssh harness cannot run here: %s; skipped\n", unavailable.c_str());
        return 0;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    TempDir bench;
    const std::string root = bench.Path() + "/panel/";
    fs::create_directories(root);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (bench.Path() + "/config").c_str(), 1);
    const std::string repository = bench.Path() + "/repository/";
    fs::create_directories(repository);
    fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVServerTemplate.mdb", repository + "Frontends.mdb");
    GlobalsServer::SetRepositoryPath(repository);
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    Globals::SetLogFilePath(bench.Path() + "/QAVServer.log");

    SshTestHarness harness;
    const SshTestAccount& account = harness.AddAccount(true);
    // The baseline's key, authorized for the account in a folder it may read.
    const std::string keyFolder = harness.Folder() + "/bench-key";
    fs::create_directories(keyFolder);
    ::chmod(keyFolder.c_str(), 0755);
    const std::string key = bench.Path() + "/id_ed25519";
    Shell("ssh-keygen -q -t ed25519 -N '' -C '' -f " + Quoted(key));
    fs::copy_file(key + ".pub", keyFolder + "/authorized_keys");
    ::chmod((keyFolder + "/authorized_keys").c_str(), 0644);
    harness.AuthorizeKeys(keyFolder + "/authorized_keys");
    for (int i = 0; i < Targets; ++i)
        harness.AddTarget({{"TESSALY_SERVER_PORT", std::to_string(FreeTcpUdpPort())},
                           {"TESSALY_LOCAL_PORT", std::to_string(FreeTcpUdpPort())}});
    if (!harness.Start()) {
        std::printf("bench_panel_deploy: %s\n", harness.Error().c_str());
        return 1;
    }
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::SshPort,
                                    Reg::RegValue::Dword(static_cast<uint32_t>(harness.Port())));
    TimeTheConnections();

    uint64_t bytes = 0;
    const StringVector sources = SourceFiles(bench.Path() + "/source", bytes);
    StringVector computers;
    for (const auto& target : harness.Targets()) computers.Add(target->Address);
    std::printf("%d targets, %d files of %.1f MiB in all per target\n", Targets, sources.Count(),
                static_cast<double>(bytes) / (1 << 20));
    WarmCache(sources);

    std::vector<double> baseline;
    const std::string knownHosts = bench.Path() + "/known_hosts";
    for (int run = 0; run <= Runs; ++run) {
        const double ms = ScpBaseline(harness, account, key, knownHosts, sources);
        if (run > 0) baseline.push_back(ms);
        std::printf("scp run %d: %.0f ms%s\n", run, ms, run == 0 ? " (warms the cache)" : "");
    }

    std::vector<double> firstWhole, firstCopy, againWhole, againCopy;
    // The sources are in the cache already (read above, and by the scp runs).
    for (int run = 1; run <= Runs; ++run) {
        for (const auto& target : harness.Targets()) ResetTarget(*target);
        const RunFigures first = Deploy(sources, computers, account.Name, account.Password);
        PrintRun("first", run, first);
        firstWhole.push_back(first.whole);
        firstCopy.push_back(StepOf(first, CopyStep));
    }
    for (int run = 1; run <= Runs; ++run) {
        // Only the template database is newer than what the targets hold.
        for (int32_t i = 0; i < sources.Count(); ++i)
            if (fs::path(sources[i]).extension() == ".mdb") Shell("touch " + Quoted(sources[i]));
        const RunFigures again = Deploy(sources, computers, account.Name, account.Password);
        PrintRun("again", run, again);
        againWhole.push_back(again.whole);
        againCopy.push_back(StepOf(again, CopyStep));
    }
    for (const auto& target : harness.Targets()) SshTestHarness::StopServicesUnder(target->Root);

    const double scp = Median(baseline), copy = Median(firstCopy), copyAgain = Median(againCopy);
    std::printf("scp baseline to %d targets: median %.0f ms of %d\n", Targets, scp, Runs);
    std::printf("first deployment: whole run median %.0f ms; copy phase median %.0f ms (target <= 1.5 x scp = %.0f ms)\n",
                Median(firstWhole), copy, 1.5 * scp);
    std::printf("deploying again: whole run median %.0f ms; copy phase median %.0f ms (target <= 0.3 x first = %.0f ms)\n",
                Median(againWhole), copyAgain, 0.3 * copy);
    std::printf("machine load (1, 5, 15 min): %s\n", Bench::LoadAverage().c_str());
    Globals::CloseDatabase();
    return 0;
}
