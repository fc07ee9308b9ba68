/*
 * Paints a small set of icons from vector shapes. Image checks the number and has Picture render
 * it at two sizes; Picture scales the painter, so that Draw and the shape helpers work in one
 * 16-unit grid whatever the pixel size. Later shapes cover earlier ones, so the order of the calls
 * matters.
 */
#include "ListImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ListImages {
namespace {

const QColor kOutline(40, 40, 40);
const QColor kScreen(90, 150, 220);
const QColor kCase(200, 200, 195);
const QColor kSkin(240, 200, 160);
const QColor kShirt(60, 110, 60);
const QColor kShirt2(150, 70, 40);

// A monitor on a foot in the box (x, y, w) of a 16-unit grid; the screen is w x (w*3/4).
void DrawComputer(QPainter& p, qreal x, qreal y, qreal w) {
    // For a width of 13 the case is 9.1 high and the foot adds 2.7, which makes 11.8 units in all.
    const qreal h = w * 0.7;
    p.setPen(QPen(kOutline, 0.8));
    p.setBrush(kCase);
    p.drawRect(QRectF(x, y, w, h));
    p.setBrush(kScreen);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(x + 1.2, y + 1.2, w - 2.4, h - 2.4));
    p.setPen(QPen(kOutline, 0.8));
    p.setBrush(kCase);
    p.drawRect(QRectF(x + w / 2 - 1, y + h, 2, 1.5));
    p.drawRect(QRectF(x + w / 2 - 3, y + h + 1.5, 6, 1.2));
}

// Head and shoulders with the head's centre at (cx, top + 2).
void DrawPerson(QPainter& p, qreal cx, qreal top, const QColor& shirt) {
    // The control points lie at top + 5, but the curve itself rises only to top + 6.25, just below
    // the head, which ends at top + 5.3.
    p.setPen(QPen(kOutline, 0.8));
    p.setBrush(shirt);
    QPainterPath body;
    body.moveTo(cx - 3.5, top + 10);
    body.cubicTo(cx - 3.5, top + 5, cx + 3.5, top + 5, cx + 3.5, top + 10);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(kSkin);
    p.drawEllipse(QPointF(cx, top + 3), 2.3, 2.3);
}

void DrawDocument(QPainter& p) {
    QPainterPath page;
    page.moveTo(3, 1);
    page.lineTo(10, 1);
    page.lineTo(13, 4);
    page.lineTo(13, 15);
    page.lineTo(3, 15);
    page.closeSubpath();
    p.setPen(QPen(kOutline, 0.8));
    p.setBrush(Qt::white);
    p.drawPath(page);
    // The folded corner lies inside the page's outline, so it has to be painted after the page.
    p.setBrush(QColor(220, 220, 220));
    QPainterPath fold;
    fold.moveTo(10, 1);
    fold.lineTo(10, 4);
    fold.lineTo(13, 4);
    fold.closeSubpath();
    p.drawPath(fold);
}

void DrawKey(QPainter& p) {
    p.setPen(QPen(QColor(150, 110, 0), 0.8));
    p.setBrush(QColor(235, 190, 40));
    p.drawEllipse(QPointF(6, 8.5), 2, 2);
    // The stem starts at 7.8, inside the ring's edge at 8, so the two join without a gap.
    p.drawRect(QRectF(7.8, 8, 4, 1.2));
    p.drawRect(QRectF(10.2, 9.2, 1, 1.5));
}

void Draw(QPainter& p, int32_t number) {
    switch (number) {
        case User:
            DrawComputer(p, 6, 1, 9.5);
            // Drawn after the computer, so the person stands in front of it.
            DrawPerson(p, 5, 5, kShirt);
            break;
        case Workstation:
            DrawComputer(p, 1.5, 1.5, 13);
            break;
        case Group:
            DrawComputer(p, 7.5, 0.5, 8);
            DrawPerson(p, 8, 5.5, kShirt2);
            DrawPerson(p, 4, 5, kShirt);
            break;
        case File:
            DrawDocument(p);
            break;
        case DatabaseFile:
            DrawDocument(p);
            p.setPen(QPen(QColor(128, 0, 0), 1.2));
            // Without a fill the frame lets the page show through.
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(4, 5.5, 8, 6.5));
            DrawKey(p);
            break;
        default:
            break;
    }
}

QPixmap Picture(int32_t number, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At 32 pixels the factor is 2, and grid position 13 lands on pixel 26.
    p.scale(size / 16.0, size / 16.0);
    Draw(p, number);
    return pixmap;
}

}  // namespace

QIcon Image(int32_t number) {
    // Without this check an unknown number would reach Draw's empty default and give a blank
    // picture instead of a null icon.
    if (number < 1 || number > Count) return {};
    QIcon icon;
    icon.addPixmap(Picture(number, 16));
    icon.addPixmap(Picture(number, 32));
    return icon;
}

std::vector<QIcon> All() {
    std::vector<QIcon> images;
    for (int32_t n = 1; n <= Count; ++n) images.push_back(Image(n));
    return images;
}

}  // namespace ListImages
