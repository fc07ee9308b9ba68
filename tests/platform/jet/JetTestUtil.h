#pragma once
// Small helpers of the database layer's tests.

#include <gtest/gtest.h>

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
