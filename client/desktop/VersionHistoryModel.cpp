/*
 * Presents the version history as a two-level Qt tree: version rows at the top, each with one
 * preview row below. The internal id of an index tells the levels apart and leads a preview back
 * to its version. Painting goes through data, which has ReadRow fetch the entry anew and then
 * picks the value for the role. SetRowCount bounds what the view may ask for.
 */
#include "VersionHistoryModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <memory>

#include "ClientVerHistoryEntry.h"
#include "UtilSQL.h"
#include "UtilText.h"
#include "VariantVector.h"

namespace {
constexpr quintptr TopLevel = 0;  // internal id of a version's row; a preview's is its row + 1
const QColor RevokedColour(128, 128, 128);
const QColor PreviewColour(0, 0, 255);
}  // namespace

VersionHistoryModel::VersionHistoryModel(const VariantVector& history, QObject* parent)
    : QAbstractItemModel(parent), m_history(history) {}

// The reset brackets make attached views drop their old indexes before they ask for the new rows.
void VersionHistoryModel::SetRowCount(int32_t count) {
    beginResetModel();
    m_rowCount = count;
    endResetModel();
}

const ClientVerHistoryEntry* VersionHistoryModel::Entry(int32_t row) const {
    // Both limits count: the row count may differ from the list's length while the owner changes
    // the list, and a row beyond either gives null.
    if (row < 0 || row >= m_rowCount || row >= m_history.Count()) return nullptr;
    return dynamic_cast<const ClientVerHistoryEntry*>(m_history.Item(row).ToObject().get());
}

bool VersionHistoryModel::ReadRow(int32_t row, QVariant values[ColumnCount]) const {
    const ClientVerHistoryEntry* entry = Entry(row - 1);
    if (!entry) return false;
    values[VersionColumn] = QString::fromStdString(entry->FriendlyID);
    const std::string date = Util::SQLDate(entry->CommitDate);  // "#yyyy-mm-dd HH:nn:ss#"
    // Drops the "#" at both ends, which leaves "yyyy-mm-dd HH:nn:ss".
    values[DateColumn] = QString::fromStdString(date.substr(1, date.size() - 2));
    const std::string notes = Util::DeHTML(entry->Description);
    values[DescriptionColumn] = QString::fromStdString(notes.empty() ? notes : "\r\n" + notes);
    values[RevokedColumn] = entry->Revoked ? 1 : 0;
    return true;
}

QString VersionHistoryModel::PreviewText(const QString& notes) {
    QString text = notes;
    text.replace("\r\n", "\n");
    // The preview shows at most so many lines.
    qsizetype at = -1;
    // Stops at the 1000th line break and cuts there. The break that ReadRow puts before the notes
    // counts too, so a long text shows a blank line and 999 lines of notes.
    for (int line = 0; line < MaxPreviewLines; ++line) {
        at = text.indexOf('\n', at + 1);
        if (at < 0) return text;
    }
    return text.left(at);
}

// A preview carries its version's row + 1 as id: the child of row 4 has id 5. The + 1 keeps the
// preview of row 0 apart from TopLevel.
QModelIndex VersionHistoryModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= ColumnCount || row < 0) return {};
    if (!parent.isValid()) return row < m_rowCount ? createIndex(row, column, TopLevel) : QModelIndex();
    if (parent.internalId() != TopLevel || row != 0) return {};
    return createIndex(0, column, static_cast<quintptr>(parent.row()) + 1);
}

// Undoes the id made by index: id 5 leads back to row 4, in column 0, the only column that has
// children.
QModelIndex VersionHistoryModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == TopLevel) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, TopLevel);
}

int VersionHistoryModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_rowCount;
    return parent.internalId() == TopLevel && parent.column() == 0 ? 1 : 0;
}

int VersionHistoryModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant VersionHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const bool preview = index.internalId() != TopLevel;
    // Either way this is the 1-based number that ReadRow takes; a preview's id already is that
    // number.
    const int32_t row = preview ? static_cast<int32_t>(index.internalId()) : index.row() + 1;
    QVariant values[ColumnCount];
    if (!ReadRow(row, values)) return {};
    if (preview) {
        // The preview text stands in the first column only; the others stay empty.
        if (index.column() != 0) return {};
        if (role == Qt::DisplayRole) return PreviewText(values[DescriptionColumn].toString());
        if (role == Qt::ForegroundRole) return QBrush(PreviewColour);
        return {};
    }
    const bool revoked = values[RevokedColumn].toInt() != 0;
    switch (role) {
    case Qt::DisplayRole: return values[index.column()];
    case Qt::ForegroundRole: return revoked ? QVariant(QBrush(RevokedColour)) : QVariant();
    case Qt::FontRole: {
        if (!revoked) return {};
        QFont font;
        font.setStrikeOut(true);
        return font;
    }
    default: return {};
    }
}

QVariant VersionHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[ColumnCount] = {"Version", "Date Released", "Release Notes", "Revoked"};
    return section >= 0 && section < ColumnCount ? QString(titles[section]) : QVariant();
}

Qt::ItemFlags VersionHistoryModel::flags(const QModelIndex& index) const {
    // Read-only rows; the preview cannot be chosen on its own.
    if (!index.isValid()) return Qt::NoItemFlags;
    // Enabled but not selectable.
    if (index.internalId() != TopLevel) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
