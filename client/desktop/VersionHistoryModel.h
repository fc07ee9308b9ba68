#pragma once
// The rows of the client window's history grid, read from the window's list
// of ClientVerHistoryEntry objects each time the view paints: the model keeps
// no copy. The owner sets the row count (0 before it changes the list, the
// list's length once a history is complete).
//
// Columns: "Version", "Date Released", "Release Notes" and "Revoked" (the last
// two for the owner's view to hide). Every row has one child row, the preview:
// the plain text of the release notes, in blue, preceded by a line break when
// there are any. A revoked version's row is grey and struck through.

#include <QAbstractItemModel>

#include <cstdint>

class ClientVerHistoryEntry;
class VariantVector;

class VersionHistoryModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { VersionColumn = 0, DateColumn = 1, DescriptionColumn = 2, RevokedColumn = 3, ColumnCount = 4 };
    static constexpr int MaxPreviewLines = 1000;

    explicit VersionHistoryModel(const VariantVector& history, QObject* parent = nullptr);

    int32_t RowCount() const { return m_rowCount; }
    // Any change makes the view read every row again.
    void SetRowCount(int32_t count);
    // The values of a 1-based row as the grid's columns hold them (Version,
    // Date Released, Release Notes, Revoked 1/0); false outside the rows.
    bool ReadRow(int32_t row, QVariant values[ColumnCount]) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const ClientVerHistoryEntry* Entry(int32_t row) const;  // 0-based; null outside
    static QString PreviewText(const QString& notes);

    const VariantVector& m_history;
    int32_t m_rowCount = 0;
};
