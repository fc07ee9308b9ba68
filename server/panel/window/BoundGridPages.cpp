/*
 * Caches the bound fields of a grid's rows in fixed-size pages, read from the database when a row
 * is first asked for. Row finds the page through PageOf, which keeps the latest used page at the
 * front of the list and calls Read on a miss.
 */
#include "BoundGridPages.h"

#include <unordered_map>

#include "BoundGridKeys.h"
#include "BoundGridValues.h"
#include "platform/jet/Database.h"

// A page size of at least 1 keeps the division in PageOf valid. m_none, one Empty per field,
// stands in for rows that cannot be read.
BoundGridPages::BoundGridPages(Jet::Database& database, const BoundGridKeys& keys, std::string select,
                               Jet::Params params, std::string keyField, std::vector<std::string> fields,
                               int32_t pageSize)
    : m_database(database), m_keys(keys), m_select(std::move(select)), m_params(std::move(params)),
      m_keyField(std::move(keyField)), m_fields(std::move(fields)), m_pageSize(std::max<int32_t>(1, pageSize)),
      m_none(m_fields.size()) {}

const std::vector<Variant>& BoundGridPages::Row(int32_t item) {
    if (item < 1 || item > m_keys.Count()) return m_none;
    Page& page = PageOf(item);
    const size_t offset = static_cast<size_t>(item - page.first);
    return offset < page.rows.size() ? page.rows[offset] : m_none;
}

BoundGridPages::Page& BoundGridPages::PageOf(int32_t item) {
    // With 64 rows a page, item 130 gives 129 / 64 * 64 + 1 = 129, the first item of the third
    // page.
    const int32_t first = (item - 1) / m_pageSize * m_pageSize + 1;
    for (auto page = m_pages.begin(); page != m_pages.end(); ++page) {
        if (page->first != first) continue;
        m_pages.splice(m_pages.begin(), m_pages, page);
        return m_pages.front();
    }
    // Read finishes before the list changes, so a failed read leaves the cache intact.
    m_pages.push_front(Read(first));
    if (m_pages.size() > PagesKept) m_pages.pop_back();
    return m_pages.front();
}

// SELECT key, fields FROM (source) WHERE key IN (?, ...): the source's own
// parameters first, then the page's keys.
std::string BoundGridPages::PageStatement(int32_t count) const {
    std::string sql = "SELECT " + m_keyField;
    for (const std::string& field : m_fields) sql += ", " + field;
    sql += " FROM (" + m_select + ") WHERE " + m_keyField + " IN (";
    for (int32_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

BoundGridPages::Page BoundGridPages::Read(int32_t first) {
    Page page;
    page.first = first;
    // The last page may be short: with 130 keys, the page from 129 holds 2 rows.
    const int32_t count = std::min(m_pageSize, m_keys.Count() - first + 1);
    Jet::Params params = m_params;
    for (int32_t i = 0; i < count; ++i) params.push_back(m_keys.ValueAt(first + i));
    // IN promises no order, so rows are gathered by key and then laid out in item order.
    std::unordered_map<std::string, std::vector<Variant>> byKey;  // the key's text: keys of any kind
    m_database.ForEachRow(PageStatement(count), params, [&](const std::vector<Jet::Value>& values) {
        std::vector<Variant> row;
        row.reserve(m_fields.size());
        for (size_t f = 1; f < values.size(); ++f) row.push_back(BoundGridValues::ToVariant(values[f]));
        byKey.emplace(Jet::ToText(values[0]), std::move(row));
        return true;
    });
    page.rows.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        auto found = byKey.find(Jet::ToText(m_keys.ValueAt(first + i)));
        // Copied, not moved, because a repeated key needs the same row again.
        page.rows.push_back(found != byKey.end() ? found->second : m_none);
    }
    return page;
}
