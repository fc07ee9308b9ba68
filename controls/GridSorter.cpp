/*
 * Turns a column's values into sort keys and answers the item numbers in the order of those keys.
 * Order asks KeyOf for one key per value before it sorts, so a text is parsed or folded once and
 * not at every comparison. KeyOf picks a rank and a number or text by the column's sort type; Less
 * compares the ranks first, then the content within a rank.
 */
#include "GridSorter.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <optional>

namespace {
// Day numbers count from 1899-12-30, as date Variants do.
double DayNumber(const QDateTime& moment) {
    static const QDate zero(1899, 12, 30);
    // Noon on 1900-01-01 gives 2.5: two whole days and half of 86400000 milliseconds.
    return static_cast<double>(zero.daysTo(moment.date())) + moment.time().msecsSinceStartOfDay() / 86400000.0;
}

std::optional<double> DateOfText(const std::string& text) {
    const QString written = QString::fromStdString(text).trimmed();
    if (written.isEmpty()) return std::nullopt;
    // The fixed patterns go first, so a text in ISO form reads the same under every locale.
    for (const QString& format : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd")}) {
        const QDateTime moment = QDateTime::fromString(written, format);
        if (moment.isValid()) return DayNumber(moment);
    }
    const QLocale locale;
    QDateTime moment = locale.toDateTime(written, QLocale::ShortFormat);
    if (!moment.isValid()) moment = locale.toDateTime(written, QLocale::LongFormat);
    if (!moment.isValid()) {
        const QDate day = locale.toDate(written, QLocale::ShortFormat);
        if (day.isValid()) moment = QDateTime(day, QTime(0, 0));
    }
    if (moment.isValid()) return DayNumber(moment);
    return std::nullopt;
}

std::optional<double> NumberOfText(const std::string& text) {
    bool ok = false;
    const double number = QString::fromStdString(text).trimmed().toDouble(&ok);
    if (ok) return number;
    return std::nullopt;
}
}  // namespace

GridSorter::Key GridSorter::KeyOf(const Variant& value) const {
    if (value.IsEmpty() || value.IsNull() || value.IsObject()) return {};
    const bool isText = value.GetKind() == Variant::Kind::Text;
    std::optional<double> number;
    switch (m_type) {
    case GridColumn::SortType::Text: break;
    case GridColumn::SortType::Auto:
        if (!isText) number = value.ToDouble();
        break;
    case GridColumn::SortType::Number:
        number = isText ? NumberOfText(value.ToString()) : std::optional<double>(value.ToDouble());
        if (!number) return {};
        break;
    case GridColumn::SortType::Date:
        number = isText ? DateOfText(value.ToString()) : std::optional<double>(value.ToDate());
        // Number and Date never reach the text rank: a text that cannot be read sorts with the
        // empty values.
        if (!number) return {};
        break;
    }
    if (number) return Key{1, *number, {}};
    return Key{2, 0, QString::fromStdString(value.ToString()).toCaseFolded().toStdString()};
}

bool GridSorter::Less(const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 1) return a.number < b.number;
    if (a.rank == 2) return a.text < b.text;
    return false;
}

std::vector<int32_t> GridSorter::Order(const std::vector<Variant>& values) const {
    std::vector<Key> keys;
    keys.reserve(values.size());
    for (const Variant& value : values) keys.push_back(KeyOf(value));
    std::vector<int32_t> items(values.size());
    std::iota(items.begin(), items.end(), 1);
    std::stable_sort(items.begin(), items.end(), [&](int32_t a, int32_t b) {
        const Key& ka = keys[a - 1];
        const Key& kb = keys[b - 1];
        // Swapping the arguments, rather than reversing the result, keeps equal values in the
        // owner's order: 5, Empty, 5, 3 gives items 2, 4, 1, 3 ascending and 1, 3, 4, 2
        // descending.
        return m_descending ? Less(kb, ka) : Less(ka, kb);
    });
    return items;
}
