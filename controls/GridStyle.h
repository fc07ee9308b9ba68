#pragma once
// How a grid draws a row or a cell that a named row style or a formatting
// condition picks out. Unset colours leave the grid's own.

#include <QColor>

#include <optional>

struct GridStyle {
    std::optional<QColor> ForeColor;
    std::optional<QColor> BackColor;
    bool StrikeThrough = false;
    bool Bold = false;
};
