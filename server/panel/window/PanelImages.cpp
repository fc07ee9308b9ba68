#include "PanelImages.h"

#include <QFile>

// The resources live in a static library: nothing would pull their
// registration into the program unless it is asked for by name.
static void RegisterPanelImages() { Q_INIT_RESOURCE(PanelImages); }

namespace PanelImages {
namespace {
QIcon Resource(const std::string& name) {
    static const bool registered = (RegisterPanelImages(), true);
    (void)registered;
    const QString path = QString(":/server_panel/%1.png").arg(QString::fromStdString(name));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}
}  // namespace

QIcon Image(const std::string& key) {
    // The menu bar names two of the pictures by keys of its own.
    if (key == "KEY_NEW") return Resource("IMG_NEW");
    if (key == "KEY_DELETE") return Resource("IMG_DELETE");
    return Resource(key);
}

QIcon HelpSymbol() { return Resource("HELP"); }
QIcon AccessDocument() { return Resource("ACCESS_DOCUMENT"); }
QIcon WindowIcon() { return Resource("WINDOW"); }
}  // namespace PanelImages
