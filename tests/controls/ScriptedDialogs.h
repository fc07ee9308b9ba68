#pragma once
// A test whose file and folder dialogs answer from a script and keep every
// request; the log goes to the test's own file (LogFixture).

#include <optional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "common/foundation/LogFixture.h"

class ScriptedDialogs : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        Dialogs::SetFileDialog([this](const Dialogs::FileRequest& request) {
            fileRequests.push_back(request);
            return fileAnswer;
        });
        Dialogs::SetFolderDialog([this](const Dialogs::FolderRequest& request) {
            folderRequests.push_back(request);
            return folderAnswer;
        });
    }
    void TearDown() override
    {
        Dialogs::SetFileDialog({});
        Dialogs::SetFolderDialog({});
        LogFixture::TearDown();
    }

    std::vector<Dialogs::FileRequest> fileRequests;
    std::vector<std::string> fileAnswer;  // the chosen files; empty: cancelled
    std::vector<Dialogs::FolderRequest> folderRequests;
    std::optional<std::string> folderAnswer;  // nothing: cancelled
};
