#pragma once
// The repository relocation run by the settings switch ("Repository Path"):
// no window holds the database, a move across volumes copies with the copy
// engine and a progress line, and a repository used in place of the old one
// leaves the old folder where it is (said on standard output).

#include "RepositoryRelocationHost.h"

class ConsoleRelocationHost : public RepositoryRelocationHost {
public:
    void ReleaseDatabase() override {}
    void ReopenDatabase() override {}
    bool CopyRepository(const std::string& from, const std::string& to, std::vector<CopiedFile>& copied,
                        std::string& error) override;
    bool ConfirmDeleteOldRepository(const std::string& oldPath) override;
};
