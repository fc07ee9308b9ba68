#pragma once
// The bound columns of a bound grid's rows, read a page of neighbouring items
// at a time (one statement per page, its rows found by their keys) and kept
// for the few pages last used, so scrolling re-reads little and a large
// source never sits in memory.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "Variant.h"
#include "platform/jet/JetValue.h"

namespace Jet {
class Database;
}
class BoundGridKeys;

class BoundGridPages {
public:
    // Reads the fields (quoted names) of the rows whose keys are given, from
    // select (the source as a statement) by keyField.
    BoundGridPages(Jet::Database& database, const BoundGridKeys& keys, std::string select, Jet::Params params,
                   std::string keyField, std::vector<std::string> fields, int32_t pageSize);

    // The values of item (from 1), one per field; Empty values when the
    // record has gone.
    const std::vector<Variant>& Row(int32_t item);
    // Forgets what was read (rows changed or items moved).
    void Forget() { m_pages.clear(); }

    static constexpr size_t PagesKept = 16;

private:
    struct Page {
        int32_t first = 0;  // item of its first row
        std::vector<std::vector<Variant>> rows;
    };
    Page& PageOf(int32_t item);
    Page Read(int32_t first);
    std::string PageStatement(int32_t count) const;

    Jet::Database& m_database;
    const BoundGridKeys& m_keys;
    std::string m_select;
    Jet::Params m_params;
    std::string m_keyField;
    std::vector<std::string> m_fields;
    int32_t m_pageSize;
    std::list<Page> m_pages;  // most recently used first
    std::vector<Variant> m_none;
};
