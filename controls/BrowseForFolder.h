#pragma once
// A path box with a browse button that opens the folder dialog; a chosen
// folder ends with "/".

#include <string>

#include "PathPicker.h"

class PropertyBag;

class BrowseForFolder : public PathPicker {
    Q_OBJECT
public:
    explicit BrowseForFolder(QWidget* parent = nullptr);

    std::string Path() const { return Text(); }
    void SetPath(const std::string& path) { SetText(path); }
    // The whole control, the text box and the button; the box keeps its colour.
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled);

    void OpenBrowseDialog() override;

    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;
};
