#pragma once
// A relocation's host with no window: it holds no database, copies nothing
// and keeps the old repository. For tests that drive RepositoryRelocation's
// steps themselves.

#include <string>
#include <vector>

#include "RepositoryRelocation.h"

class NoRelocationHost : public RepositoryRelocationHost {
public:
    void ReleaseDatabase() override {}
    void ReopenDatabase() override {}
    bool CopyRepository(const std::string&, const std::string&, std::vector<CopiedFile>&, std::string&) override {
        return false;
    }
    bool ConfirmDeleteOldRepository(const std::string&) override { return false; }
};
