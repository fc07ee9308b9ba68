#include "CommandBarFace.h"

#include <QIcon>
#include <QWidget>

#include "CommandBar.h"

int CommandBarFace::ItemPixels(const CommandBarItem& item) const {
    const QWidget* widget = ItemWidget(item);
    if (widget == nullptr || !item.Visible()) return 0;
    return widget->isVisibleTo(&m_bar) && widget->width() > 0 && m_bar.isVisible() ? widget->width()
                                                                                      : widget->sizeHint().width();
}

QIcon CommandBarFace::ImageOf(const CommandBarItem& item) const {
    const QIcon* image = m_bar.Image(item.ImageKey());
    return image != nullptr ? *image : QIcon();
}

void CommandBarFace::NoTabStop(QWidget* widget) { widget->setFocusPolicy(Qt::NoFocus); }
