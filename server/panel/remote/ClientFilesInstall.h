#pragma once
// Puts the files a deployment staged on a workstation into place, as root, in
// one command. The staging folder is the login's, so anything of the login
// may have changed it: each staged file is first copied into a folder of
// root's own (mode 0700), refusing a link and anything that is not a regular
// file, and that copy must have the size and MD5 digest the panel sent, or
// nothing is installed. From there each is copied beside its target under a
// temporary name, given owner and mode, flushed and then renamed over the
// target, so that no file is ever half-written and a running program is
// never written over (it keeps its old file until it ends). The client's own
// database beside its executable goes first. Everything travels as paths,
// modes, sizes and digests on the command line; file contents only as staged
// files.
//
// The first file that fails ends the command; its target and the Windows code
// of the failure are answered.

#include <cstdint>
#include <string>
#include <vector>

#include "PrivilegedRunner.h"

struct StagedFile {
    std::string StagedPath;  // in the staging folder
    std::string TargetPath;  // absolute, on the workstation
    uint32_t Mode = 0644;  // owner and group root
    std::string Name;  // what the log calls it
    std::string Md5;  // lower-case hex digest of the bytes sent
    uint64_t Size = 0;  // bytes sent
};

class ClientFilesInstall {
public:
    // deploymentFolder ends in "/"; its QAVClient.mdb is removed first.
    explicit ClientFilesInstall(std::string deploymentFolder);
    void Add(StagedFile file) { m_files.push_back(std::move(file)); }
    const std::vector<StagedFile>& Files() const { return m_files; }

    // 0, or the code of the first failure (FailedName() says which file; ""
    // when it was not one file, such as sudo refusing with 5).
    int32_t Run(PrivilegedRunner& runner);
    const std::string& FailedName() const { return m_failedName; }

    // The command Run hands the runner.
    std::vector<std::string> CommandLine() const;
    // The Windows code for what the copy, install or mv wrote when they
    // failed: 5 for a staged file refused.
    static int32_t CodeOfFailure(const std::string& text);

private:
    std::string m_folder;
    std::vector<StagedFile> m_files;
    std::string m_failedName;
};
