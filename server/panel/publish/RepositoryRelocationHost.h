#pragma once
// What the repository relocation asks of the window that runs it: letting go
// of the database and taking it again (the main window's lists), copying the
// repository across volumes with progress (the copy dialog), the question
// about an old repository, and a look before each step (for tests).

#include <string>
#include <vector>

#include "CopiedFile.h"

class RepositoryRelocationHost {
public:
    virtual ~RepositoryRelocationHost() = default;
    // The main window's lists let go of the repository database, or bind to
    // it again once it is open at its (new or old) place.
    virtual void ReleaseDatabase() = 0;
    virtual void ReopenDatabase() = 0;
    // Copies the content of from directly into to, taking each file's MD5
    // digest from the bytes written. False with error set on failure (what
    // was copied may remain; the caller removes it).
    virtual bool CopyRepository(const std::string& from, const std::string& to, std::vector<CopiedFile>& copied,
                                std::string& error) = 0;
    // "Use existing": whether the old repository folder is to be deleted.
    virtual bool ConfirmDeleteOldRepository(const std::string& oldPath) = 0;
    // Called as each step begins, with its name.
    virtual void BeforeStep(const std::string& step) { (void)step; }
};
