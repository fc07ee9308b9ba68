#pragma once
// A path box with a browse button that opens the open-file (or save-file)
// dialog. The filter keeps the "|" notation: display text and pattern list
// pairs, all parts separated by "|".

#include <cstdint>
#include <string>

#include "PathPicker.h"

class PropertyBag;

class BrowseForFile : public PathPicker {
    Q_OBJECT
public:
    explicit BrowseForFile(QWidget* parent = nullptr);

    // Reading: whether the text box is enabled. Writing: the text box (grey
    // when disabled) and the button.
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool SaveDialog() const { return m_saveDialog; }
    void SetSaveDialog(bool save) { m_saveDialog = save; }
    std::string Filter() const { return m_filter; }
    void SetFilter(const std::string& filter) { m_filter = filter; }
    // The filter as the file dialogs take it: each "|" a NUL, and a NUL after
    // the last pair.
    std::string DialogFilter() const;
    int16_t FilterIndex() const { return m_filterIndex; }
    void SetFilterIndex(int16_t index) { m_filterIndex = index; }
    std::string DialogTitle() const { return m_dialogTitle; }
    void SetDialogTitle(const std::string& title) { m_dialogTitle = title; }
    std::string Filename() const { return Text(); }
    void SetFilename(const std::string& path) { SetText(path); }

    // The folder the dialog opens in while the box is empty.
    std::string DefaultBrowseLocation;

    void OpenBrowseDialog() override;

    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

private:
    bool m_saveDialog = false;
    std::string m_filter;
    int16_t m_filterIndex = 0;
    std::string m_dialogTitle;
};
