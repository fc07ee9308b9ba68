// The server's orders on the workstation's files and permissions, and the one
// file download at a time.
#include "FileDownload.h"
#include "LoopWorker.h"
#include "GlobalsLog.h"
#include "WorkstationCommands.h"
#include "frmClientService.h"

namespace {
constexpr const char* kOneAtATime = "Cannot accept more than one file at once";
}

void frmClientService::ServerFileBegin(const std::string& context, const std::string& cmd,
                                       const std::string& params) {
    // One in the context of the running transfer went to it before dispatch.
    if (m_download) {
        Globals::LogMessage(kOneAtATime);
        SendToServer(context, "ERROR", {kOneAtATime});
        return;
    }
    const auto download = std::make_shared<FileDownload>();
    download->SendToServer = [this](const std::string& replyContext, const std::string& replyCmd,
                                    const std::vector<std::string>& replyParams) {
        SendToServer(replyContext, replyCmd, replyParams);
    };
    download->Complete = [this] { m_download_Complete(); };
    download->Failed = [this](const std::string& reason) { m_download_Failed(reason); };
    download->AcceptEncoded = m_compressedTransfers;
    // A file made from what the server sent is made on the file worker; the
    // server waits for the answer meanwhile, and its later messages with it.
    download->Offload = [this, generation = m_serverLinkGeneration](std::function<void()> work,
                                                                    std::function<void()> done) {
        QueueFileWork([this, generation, work, done](LoopWorker& worker) {
            auto finish = [this, generation, done] {
                if (generation == m_serverLinkGeneration) done();
            };
            if (worker.Start(work, finish)) return;
            work();
            finish();
        });
    };
    download->Init(context);
    m_download = download;
    download->IncomingMessage(cmd, params);
}

bool frmClientService::ServerFileOrder(const std::string& context, const std::string& cmd,
                                       const std::string& params) {
    // Work that reads whole files runs on the file worker; the server's later
    // messages wait meanwhile, so the replies keep the orders' order. A
    // reply for a link that has gone is dropped.
    auto offload = [this, context, cmd, params](std::function<void()> work, std::function<void()> done) {
        auto finish = [this, context, cmd, params, done, generation = m_serverLinkGeneration] {
            if (generation != m_serverLinkGeneration) return;
            try {
                done();
            } catch (...) {
                AnswerRunTimeError(context, cmd, params);
            }
        };
        if (m_fileWorker.Start(work, finish)) return;
        work();
        done();
    };
    return WorkstationCommands::Dispatch(
        WorkstationCommands::Order(context, cmd, params),
        [this](const std::string& replyContext, const std::string& replyCmd,
               const std::vector<std::string>& replyParams) { SendToServer(replyContext, replyCmd, replyParams); },
        offload);
}

void frmClientService::m_download_Complete() {
    Globals::LogMessage("Download complete");
    if (m_download) m_pushedFiles.Record(m_download->Arrived());
    ReleaseDownload();
}

void frmClientService::m_download_Failed(const std::string&) {
    Globals::LogMessage("Download failed");
    ReleaseDownload();
}

// Closes the partial file; whoever is still working with the object keeps it
// until it returns.
void frmClientService::ReleaseDownload() { m_download.reset(); }
