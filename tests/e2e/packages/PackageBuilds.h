#pragma once
// The packages of this build, made once per test program and revision from
// the programs this build made, as scripts/package makes them from a clean
// clone after building.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PackageShell.h"
#include "support/TempDir.h"

class PackageBuilds {
public:
    static constexpr const char* Server = "access-tessaly-server";
    static constexpr const char* Client = "access-tessaly-client";

    // Makes the builds of the revisions named that are not made yet, at once:
    // each waits mostly on dpkg's database and the compressor.
    static void Build(const std::vector<std::string>& revisions) {
        std::string commands;
        for (const std::string& revision : revisions) {
            if (std::filesystem::exists(Folder() / revision)) continue;
            commands += "{ " + Quoted(std::string(TESSALY_BUILD_SOURCE_DIR) + "/scripts/package") + " --bin " +
                        Quoted(std::getenv("TESSALY_BIN_DIR")) + " --out " + Quoted(Folder() / revision) +
                        " --revision " + revision + " || echo 'scripts/package failed'; } & ";
        }
        if (commands.empty()) return;
        const ChildResult made = Shell(commands + "wait", {{"TMPDIR", Folder().Path()}});
        for (const std::string& revision : revisions)
            for (const char* package : {Server, Client})
                ASSERT_TRUE(std::filesystem::exists(Package(package, revision))) << made.Output;
    }

    // The package file of a build.
    static std::string Package(const std::string& name, const std::string& revision) {
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(Folder() / revision, missing))
            if (entry.path().filename().string().rfind(name + "_", 0) == 0) return entry.path().string();
        return Folder() / (revision + "/none");
    }

    // The package as the earlier layout's build made it (main at
    // EarlierCommit, by scripts/earlier-packages into the build's
    // earlier-packages/), "" when it has not been made.
    static constexpr const char* EarlierCommit = "c1f7d72";
    static std::string Earlier(const std::string& name) {
        std::error_code missing;
        const std::filesystem::path folder = std::filesystem::path(TESSALY_BUILD_BIN_DIR) / ".." / "earlier-packages";
        for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
            if (entry.path().filename().string().rfind(name + "_", 0) == 0) return entry.path().string();
        return {};
    }

    // Where the builds are, for the life of the test program.
    static TempDir& Folder() {
        static TempDir folder;
        return folder;
    }
};
