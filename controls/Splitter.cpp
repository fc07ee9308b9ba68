/*
 * Lays out two panes and a draggable bar from one stored number, the virtual position, which
 * PhysicalOf and VirtualOf convert to and from pixels by the resize mode. Drags, mode changes and
 * new minimums go through PositionPhysical, which clamps, converts and hands the result to
 * PositionVirtual, where the range is checked. Layout then derives the geometry afresh and raises
 * LayoutChanged. The bar is a plain widget whose painting and mouse input are handled in
 * eventFilter.
 */
#include "Splitter.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

#include "ErrorRecord.h"
#include "PropertyBag.h"

namespace {
constexpr int32_t InvalidPropertyValue = 380;

[[noreturn]] void RefuseValue(const char* source) { RaiseError(InvalidPropertyValue, source, "Invalid property value"); }

// Runs a write whose refusal only means "the bar stays where it was".
template <class Write>
void IgnoringRefusal(Write write) {
    try {
        write();
    } catch (...) {
    }
}
}  // namespace

Splitter::Splitter(QWidget* parent) : QWidget(parent) {
    m_bar = new QWidget(this);
    m_bar->setObjectName("picSizer");
    m_bar->installEventFilter(this);
    // Needs the bar to exist, since it sets the bar's cursor before the first layout.
    VerticalMode(false);
}

// The first four values go straight into the members, because the setters would check them against
// the present length, which may not be the final one. VerticalMode comes last: its setter runs the
// layout, which then sees the whole set.
void Splitter::ReadProperties(const PropertyBag& bag) {
    m_resizeMode = bag.ReadProperty("ResizeMode", 2).ToLong();
    m_positionVirtual = static_cast<float>(bag.ReadProperty("PositionVirtual", 0.5).ToDouble());
    m_minFirst = bag.ReadProperty("MinChildSizeFirst", -1).ToLong();
    m_minSecond = bag.ReadProperty("MinChildSizeSecond", -1).ToLong();
    VerticalMode(bag.ReadProperty("VerticalMode", false).ToBool());
}

void Splitter::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty("ResizeMode", m_resizeMode, 2);
    bag.WriteProperty("PositionVirtual", static_cast<double>(m_positionVirtual), 0.5);
    bag.WriteProperty("MinChildSizeFirst", m_minFirst, -1);
    bag.WriteProperty("MinChildSizeSecond", m_minSecond, -1);
    bag.WriteProperty("VerticalMode", m_verticalMode, false);
}

void Splitter::VerticalMode(bool vertical) {
    m_verticalMode = vertical;
    m_bar->setCursor(vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    Layout();
}

// The style's splitter handle: the bar shows where a drag can start, not
// only a gap between the panes.
void Splitter::PaintBar() const {
    QPainter painter(m_bar);
    QStyleOption option;
    option.initFrom(m_bar);
    // The style counts a splitter as horizontal when its panes lie side by side, although the bar
    // itself then stands upright.
    if (!m_verticalMode) option.state |= QStyle::State_Horizontal;
    m_bar->style()->drawControl(QStyle::CE_Splitter, &option, &painter, m_bar);
}

void Splitter::ResizeMode(int32_t mode) {
    // Read before the mode changes, because the stored number means another place afterwards. At
    // length 500, 0.4 in mode 2 puts the bar at 200; a switch to mode 1 stores 500 - 200 = 300 for
    // the same spot.
    const float physical = PositionPhysical();
    m_resizeMode = mode;
    // Any mode is taken; a bar that cannot be placed at the same spot (no
    // length yet) keeps the stored value and is placed by the next layout.
    IgnoringRefusal([&] { PositionPhysical(physical); });
    Layout();
}

// Stores the new value first and judges it by the place it gives, so the check is made in pixels
// whatever the mode. An accepted write lays out the panes; a refused one restores the old value
// before the error leaves.
void Splitter::PositionVirtual(float position) {
    const float old = m_positionVirtual;
    const float before = PositionPhysical();
    m_positionVirtual = position;
    const float after = PositionPhysical();
    // The new value stays stored here without a range check. In mode 2 without length both places
    // are 0, so a position restored before the splitter has its size is kept for later.
    if (after == before) return;
    // Both ends of the range are accepted: a drag past either end is clamped
    // to that end and must be able to place the bar there.
    if (after < static_cast<float>(EffectiveMinFirst()) || after > FarLimit()) {
        m_positionVirtual = old;
        RefuseValue("Splitter.PositionVirtual");
    }
    // Handlers of this signal read the new position while the panes still have their old geometry;
    // Layout signals again after moving them.
    emit LayoutChanged();
    Layout();
}

float Splitter::PositionPhysical() const { return PhysicalOf(m_positionVirtual); }

void Splitter::PositionPhysical(float position) {
    // Clamping first turns a request beyond an end into that end, where PositionVirtual by itself
    // would refuse it.
    const float clamped = ClampPosition(position);
    if (clamped == PositionPhysical()) return;
    float virtualPosition = 0;
    if (!VirtualOf(clamped, virtualPosition)) return;
    PositionVirtual(virtualPosition);
    Layout();
}

void Splitter::MinChildSizeFirst(int32_t length) { SetMinimum(m_minFirst, length, "Splitter.MinChildSizeFirst"); }

void Splitter::MinChildSizeSecond(int32_t length) { SetMinimum(m_minSecond, length, "Splitter.MinChildSizeSecond"); }

void Splitter::SetMinimum(int32_t& member, int32_t length, const char* source) {
    // 0 and values below -1 are refused before the member is touched, so the old minimum survives.
    if (length < 1 && length != -1) RefuseValue(source);
    member = length;
    // Pulls the bar inside the new limits; a splitter too small for them
    // keeps its value, and each layout pass clamps for itself.
    IgnoringRefusal([&] { PositionPhysical(PositionPhysical()); });
    Layout();
}

// Works out the answer without storing anything or signalling. In mode 2 at length 400, 0.1 means
// pixel 40, which is raised to the default minimum of 62 and returned as 62 / 400 = 0.155. A
// position already in range comes back as given, without the rounding of a conversion there and
// back.
float Splitter::ClampVirtual(float position) const {
    const float physical = PhysicalOf(position);
    const float clamped = ClampPosition(physical);
    float virtualPosition = position;
    if (clamped != physical && !VirtualOf(clamped, virtualPosition)) return position;
    return virtualPosition;
}

int Splitter::Length() const { return m_verticalMode ? height() : width(); }

int32_t Splitter::EffectiveMinFirst() const { return m_minFirst == -1 ? DefaultMinimum : m_minFirst; }

int32_t Splitter::EffectiveMinSecond() const { return m_minSecond == -1 ? DefaultMinimum : m_minSecond; }

// The last start of the bar that leaves the second pane its minimum: at length 300 with the
// default, 300 - 62 - 4 = 234. In a short splitter it can be negative.
float Splitter::FarLimit() const { return static_cast<float>(Length() - EffectiveMinSecond() - BarWidth); }

float Splitter::ClampPosition(float position) const {
    if (position < static_cast<float>(EffectiveMinFirst())) return static_cast<float>(EffectiveMinFirst());
    if (position > FarLimit()) return FarLimit();
    return position;
}

float Splitter::PhysicalOf(float virtualPosition) const {
    switch (m_resizeMode) {
    case 0: return virtualPosition;
    case 1: return static_cast<float>(Length()) - virtualPosition;
    case 2: return static_cast<float>(Length()) * virtualPosition;
    // An unknown mode puts the bar at 0, and VirtualOf refuses to convert for it, so the stored
    // position is left alone.
    default: return 0;
    }
}

bool Splitter::VirtualOf(float physical, float& virtualPosition) const {
    switch (m_resizeMode) {
    case 0: virtualPosition = physical; return true;
    case 1: virtualPosition = static_cast<float>(Length()) - physical; return true;
    case 2:
        // Without length there is no fraction to keep: the stored one stays.
        if (Length() == 0) return false;
        virtualPosition = physical / static_cast<float>(Length());
        return true;
    default: return false;
    }
}

std::pair<QWidget*, QWidget*> Splitter::Panes() const {
    QWidget* panes[2] = {nullptr, nullptr};
    int count = 0;
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Dialogs and other windows can be children of the splitter too, but they are no panes.
        if (!widget || widget == m_bar || widget->isWindow()) continue;
        if (count == 2) return {nullptr, nullptr};
        panes[count++] = widget;
    }
    if (count != 2) return {nullptr, nullptr};
    // The order is read from the present geometry. After a change of VerticalMode, panes laid out
    // before both start at 0 on the new axis; the strict comparison then keeps them in child
    // order.
    const auto start = [this](const QWidget* w) { return m_verticalMode ? w->y() : w->x(); };
    if (start(panes[1]) < start(panes[0])) std::swap(panes[0], panes[1]);
    return {panes[0], panes[1]};
}

void Splitter::Layout() {
    const auto [first, second] = Panes();
    if (first && second) {
        // The clamp holds for this pass only and m_positionVirtual is not changed, so a bar pushed
        // aside by a small splitter returns to its place when there is room again.
        const int p = static_cast<int>(ClampPosition(PositionPhysical()));
        // In a splitter 60 long, position 0.5 in mode 2 gives 30, raised to 62; the remainder 60 -
        // 62 - 4 = -6 then becomes 1, so the second pane never gets a negative length.
        const int rest = std::max(Length() - p - BarWidth, 1);
        if (m_verticalMode) {
            first->setGeometry(0, 0, width(), std::max(p, 0));
            m_bar->setGeometry(0, p, width(), BarWidth);
            second->setGeometry(0, p + BarWidth, width(), rest);
        } else {
            first->setGeometry(0, 0, std::max(p, 0), height());
            m_bar->setGeometry(p, 0, BarWidth, height());
            second->setGeometry(p + BarWidth, 0, rest, height());
        }
        m_bar->raise();
    }
    emit LayoutChanged();
}

void Splitter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void Splitter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Layout();
}

void Splitter::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A pane placed (once it is ready to show) or taken away by the host is laid out at once.
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::ChildRemoved) {
        if (m_bar && event->child() != m_bar && event->child()->isWidgetType()) Layout();
    }
}

bool Splitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_bar) return QWidget::eventFilter(watched, event);
    // Returning true after painting keeps the bar's own paint handler from running as well.
    if (event->type() == QEvent::Paint) {
        PaintBar();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) m_grab = mouse->position().toPoint();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        // The mouse position is relative to the bar, which moves during the drag, so the bar's
        // start is added. With the bar at 200, grabbed at 1 and the mouse now at 11, the new start
        // is 200 - 1 + 11 = 210.
        const QPoint at = mouse->position().toPoint();
        // The point grabbed stays under the mouse.
        const int moved = m_verticalMode ? m_bar->y() - m_grab.y() + at.y() : m_bar->x() - m_grab.x() + at.x();
        IgnoringRefusal([&] { PositionPhysical(static_cast<float>(moved)); });
        Layout();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
