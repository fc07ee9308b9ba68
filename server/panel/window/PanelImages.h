#pragma once
// The control panel's pictures, compiled into the library as Qt resources (the
// workstations never receive them): the bars' 16 x 16 images by their keys,
// the help buttons' symbol, the Access document icon of the frontends list
// and the window icon.

#include <QIcon>

#include <string>

namespace PanelImages {
// The image of a bar item's key ("IMG_EDIT", "KEY_GOOD", ...); a null icon
// for an unknown key.
QIcon Image(const std::string& key);
// 32 x 32: a blue question mark in a speech bubble.
QIcon HelpSymbol();
QIcon AccessDocument();
QIcon WindowIcon();
}  // namespace PanelImages
