/*
 * Shows a stock icon chosen by number in a widget of fixed size. Constructors, property loading
 * and callers all go through SetIconType, which looks up the icon once and keeps it for paintEvent
 * to draw.
 */
#include "Icon.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include "GlobalsErrors.h"
#include "PropertyBag.h"

Icon::Icon(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    // The type starts at 0, which differs from kApplication, so this call really loads the icon
    // instead of returning early as for an equal value.
    InitProperties();
}

Icon::Icon(QWidget* parent, int32_t iconType) : Icon(parent) { SetIconType(iconType); }

QIcon Icon::StockIcon(int32_t iconType)
{
    QStyle* style = QApplication::style();
    switch (iconType) {
    case kApplication:
        return QApplication::windowIcon();
    case kCritical:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case kQuestion:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case kWarning:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case kInformation:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return QIcon();
    }
}

void Icon::SetIconType(int32_t value)
{
    if (value == m_iconType) return;
    m_iconType = value;
    m_icon = StockIcon(value);
    update();
}

void Icon::InitProperties() { SetIconType(kApplication); }

void Icon::ReadProperties(const PropertyBag& bag)
{
    try {
        // If reading or converting throws, SetIconType is not reached and the former icon stays.
        SetIconType(bag.ReadProperty("IconType", kApplication).ToLong());
    } catch (...) {
        Globals::HandleError("Icon.UserControl_ReadProperties");
    }
}

void Icon::WriteProperties(PropertyBag& bag) const
{
    try {
        bag.WriteProperty("IconType", m_iconType, kApplication);
    } catch (...) {
        Globals::HandleError("Icon.UserControl_WriteProperties");
    }
}

void Icon::paintEvent(QPaintEvent*)
{
    if (m_icon.isNull()) return;
    QPainter painter(this);
    m_icon.paint(&painter, QRect(0, 0, kSize, kSize));
}

void Icon::resizeEvent(QResizeEvent* event)
{
    // The comparison ends the recursion: resize brings another resize event, which then finds the
    // right size.
    if (event->size() != QSize(kSize, kSize)) resize(kSize, kSize);
}
