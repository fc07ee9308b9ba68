#pragma once
// A grid whose owner keeps its rows in a table of values, for the grid tests:
// column 1 holds a key, column 2 a group value, column 3 a text.

#include <QApplication>

#include <vector>

#include "GridControl.h"
#include "Variant.h"

struct GridTestTable {
    GridControl grid;
    std::vector<std::vector<Variant>> rows;
    std::vector<int32_t> deleted;  // items in the order DeleteRow heard them

    GridTestTable() {
        grid.AddColumn("Key", "Key");
        grid.AddColumn("Group", "Group");
        grid.AddColumn("Text", "Text");
        grid.On().ReadRow = [this](int32_t item, std::vector<Variant>& values) {
            for (size_t c = 0; c < values.size() && c < rows[item - 1].size(); ++c) values[c] = rows[item - 1][c];
        };
        grid.On().DeleteRow = [this](int32_t item) {
            deleted.push_back(item);
            rows.erase(rows.begin() + (item - 1));
        };
        grid.resize(300, 200);
    }

    // Replaces the rows and has the grid read them all again.
    void Reload(std::vector<std::vector<Variant>> newRows) {
        rows = std::move(newRows);
        grid.ItemCount(static_cast<int32_t>(rows.size()));
    }

    // Rows with keys first..last, group "A" or "B" by parity, text "row <key>".
    static std::vector<std::vector<Variant>> Numbered(int32_t first, int32_t last) {
        std::vector<std::vector<Variant>> table;
        for (int32_t key = first; key <= last; ++key)
            table.push_back({Variant(key), Variant(key % 2 ? "A" : "B"), Variant("row " + std::to_string(key))});
        return table;
    }
};
