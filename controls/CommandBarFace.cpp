#include "CommandBarFace.h"

#include <QIcon>
#include <QWidget>

#include "CommandBar.h"

int CommandBarFace::ItemPixels(const CommandBarItem& item) const {
    const QWidget* widget = ItemWidget(item);
    if (widget == nullptr || !item.Visible()) return 0;
    // Before the bar is shown its layout has not run: the width it will take.
    const int pixels = m_bar.isVisible() ? widget->width() : widget->sizeHint().width();
    return pixels > 0 ? pixels : 0;
}

QIcon CommandBarFace::ImageOf(const CommandBarItem& item) const {
    const QIcon* image = m_bar.Image(item.ImageKey());
    return image != nullptr ? *image : QIcon();
}

void CommandBarFace::NoTabStop(QWidget* widget) { widget->setFocusPolicy(Qt::NoFocus); }
