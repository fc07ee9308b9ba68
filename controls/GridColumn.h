#pragma once
// One column of a GridControl, addressed by its index from 1 (its place in the
// grid's column collection, which never changes) or by its key. Widths are in
// twips, 15 to a pixel. A column shows text, text with the row's icon, or a
// check box whose value is true or a non-zero number when ticked.

#include <cstdint>
#include <string>

class GridControl;

class GridColumn {
public:
    enum : int32_t { TextOnly = 0, TextWithIcon = 2 };
    // How a sort compares the column's values: Auto by each value's kind
    // (numbers and dates as such, texts without regard to case); the others
    // take every value as text, a number or a date (a text that reads as a
    // date compares as that date, whatever its display format).
    enum class SortType { Auto, Text, Number, Date };

    GridColumn(GridControl& grid, int32_t index, std::string key, std::string caption);

    int32_t Index() const { return m_index; }
    const std::string& Key() const { return m_key; }

    const std::string& Caption() const { return m_caption; }
    void Caption(const std::string& caption);
    // TextOnly or TextWithIcon.
    int32_t ColumnType() const { return m_type; }
    void ColumnType(int32_t type);
    bool CheckBox() const { return m_checkBox; }
    void CheckBox(bool checkBox);
    // Whether the user may change the column's check boxes.
    bool Editable() const { return m_editable; }
    void Editable(bool editable);
    bool Visible() const;
    void Visible(bool visible);
    // Whether the user may drag the column's width.
    bool Resizable() const { return m_resizable; }
    void Resizable(bool resizable);
    // Whether the grid's FillColumns leaves the column's width as written.
    bool FixedWidth() const { return m_fixedWidth; }
    void FixedWidth(bool fixed) { m_fixedWidth = fixed; }
    SortType SortAs() const { return m_sortAs; }
    void SortAs(SortType type) { m_sortAs = type; }
    // Place among the shown columns, from 1.
    int32_t Position() const;
    void Position(int32_t position);

    int32_t Width() const;
    void Width(int32_t twips);
    // The width last written, in twips; -1 when none was.
    int32_t WrittenWidth() const { return m_writtenTwips; }
    // The width that shows the caption and the widest value of the rows shown.
    void AutoSize();

private:
    GridControl& m_grid;
    int32_t m_index;
    std::string m_key;
    std::string m_caption;
    int32_t m_type = TextOnly;
    bool m_checkBox = false;
    bool m_editable = false;
    bool m_resizable = true;
    bool m_fixedWidth = false;
    SortType m_sortAs = SortType::Auto;
    int32_t m_writtenTwips = -1;
};
