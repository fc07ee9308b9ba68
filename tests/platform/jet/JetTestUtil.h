#pragma once
// Small helpers of the database layer's tests.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

// The error number that fn raises, or 0 when it raises none.
inline int JetErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Jet::Error& error) {
        return error.Number();
    }
    return 0;
}

inline int64_t CountRows(Jet::Database& db, const std::string& sql, const Jet::Params& params = {}) {
    auto rs = db.OpenRecordset(sql, params);
    return rs->RecordCount();
}

// Runs fn in a forked child and returns its exit code (fn's result; 98 when
// it threw, -1 when the child did not exit).
inline int InChild(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = fn();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: leaves root for an ordinary account, so that file permissions
// apply (exit code 97 when that fails).
inline void BecomeUnprivileged() {
    if (::geteuid() != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
}
