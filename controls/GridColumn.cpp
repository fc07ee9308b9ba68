#include "GridColumn.h"

#include <QHeaderView>
#include <QTreeView>

#include "GridControl.h"
#include "Twips.h"

GridColumn::GridColumn(GridControl& grid, int32_t index, std::string key, std::string caption)
    : m_grid(grid), m_index(index), m_key(std::move(key)), m_caption(std::move(caption)) {}

void GridColumn::Caption(const std::string& caption) {
    m_caption = caption;
    m_grid.ApplyColumn(*this);
}

void GridColumn::ColumnType(int32_t type) {
    m_type = type;
    m_grid.ApplyColumn(*this);
}

void GridColumn::CheckBox(bool checkBox) {
    m_checkBox = checkBox;
    m_grid.ApplyColumn(*this);
}

void GridColumn::Editable(bool editable) {
    m_editable = editable;
    m_grid.ApplyColumn(*this);
}

bool GridColumn::Visible() const { return !m_grid.View()->isColumnHidden(m_index - 1); }

void GridColumn::Visible(bool visible) { m_grid.View()->setColumnHidden(m_index - 1, !visible); }

void GridColumn::Resizable(bool resizable) {
    m_resizable = resizable;
    m_grid.View()->header()->setSectionResizeMode(m_index - 1,
                                                  resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
}

int32_t GridColumn::Position() const { return m_grid.View()->header()->visualIndex(m_index - 1) + 1; }

void GridColumn::Position(int32_t position) {
    QHeaderView* header = m_grid.View()->header();
    header->moveSection(header->visualIndex(m_index - 1), position - 1);
}

// A width written in twips reads back as written while the column keeps the
// pixel width it gave.
int32_t GridColumn::Width() const {
    const int pixels = m_grid.View()->columnWidth(m_index - 1);
    if (m_writtenTwips >= 0 && pixels == Twips::Pixels(m_writtenTwips)) return m_writtenTwips;
    return Twips::FromPixels(pixels);
}

void GridColumn::Width(int32_t twips) {
    m_writtenTwips = twips;
    m_grid.View()->setColumnWidth(m_index - 1, Twips::Pixels(twips));
    m_grid.FitColumns();
}

// Measured on the rows shown only: a list of a million rows is sized as
// quickly as one of ten, and its rows are never all read for it.
void GridColumn::AutoSize() {
    QHeaderView* header = m_grid.View()->header();
    const int precision = header->resizeContentsPrecision();
    header->setResizeContentsPrecision(0);
    m_grid.View()->resizeColumnToContents(m_index - 1);
    header->setResizeContentsPrecision(precision);
}
