#pragma once
// A container of exactly two child widgets laid out side by side (first on the
// left) or one above the other (first on top), with a draggable bar between
// them. The bar's place is kept as a virtual position whose meaning follows the
// resize mode, so that on a resize of the splitter the first pane keeps its
// length (mode 0), the second pane keeps its length (mode 1) or both keep their
// proportion (mode 2). Hosts save PositionVirtual per user and restore it.
//
// Every length is in pixels (hosts convert twips / 15). The two panes are the
// host's child widgets of the splitter, in any order: the one nearer the start
// is first (the host's order decides a tie). With another number of children
// nothing is moved, and LayoutChanged is still raised.
//
// Property writes that receive an unacceptable value raise error 380 (invalid
// property value) to the caller and keep the old value. A layout pass and a
// drag step never fail.
//
// Owns: the bar. Does not own the panes beyond Qt's parent/child rule.

#include <QWidget>

#include <cstdint>
#include <utility>

#include "ISplitter.h"

class PropertyBag;

class Splitter : public QWidget, public ISplitter {
    Q_OBJECT
public:
    // The width of the bar and the default minimum length of a pane.
    static constexpr int BarWidth = 4;
    static constexpr int32_t DefaultMinimum = 62;

    // A new splitter: mode 2, position 0.5, default minimums, side by side.
    explicit Splitter(QWidget* parent = nullptr);

    // Saved properties, in the order "ResizeMode", "PositionVirtual",
    // "MinChildSizeFirst", "MinChildSizeSecond", "VerticalMode". Reading
    // stores the first four as they are and writes VerticalMode through its
    // property.
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    bool VerticalMode() const { return m_verticalMode; }
    void VerticalMode(bool vertical);
    int32_t ResizeMode() const { return m_resizeMode; }
    // Keeps the bar where it is; PositionVirtual is converted to the new mode.
    void ResizeMode(int32_t mode);
    float PositionVirtual() const override { return m_positionVirtual; }
    void PositionVirtual(float position) override;
    // The bar's start along the split axis, from PositionVirtual.
    float PositionPhysical() const;
    // Clamped to the allowed range first; in mode 2 a splitter without length
    // ignores the write.
    void PositionPhysical(float position);
    // Minimum pane lengths; -1 is the default minimum, other values below 1
    // are refused.
    int32_t MinChildSizeFirst() const { return m_minFirst; }
    void MinChildSizeFirst(int32_t length);
    int32_t MinChildSizeSecond() const { return m_minSecond; }
    void MinChildSizeSecond(int32_t length);

    // The virtual position nearest to the given one that a write accepts at
    // the current length (the position itself when it is allowed).
    float ClampVirtual(float position) const override;

    // The length along the split axis.
    int Length() const;
    // The bar (for hosts that style it and for tests).
    QWidget* Bar() const { return m_bar; }

signals:
    // At the end of every layout pass, and before the pass of an accepted
    // PositionVirtual write. Hosts re-arrange their own controls on it.
    void LayoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int32_t EffectiveMinFirst() const;
    int32_t EffectiveMinSecond() const;
    float FarLimit() const;
    float ClampPosition(float position) const;
    // The physical position of a virtual value in the current mode.
    float PhysicalOf(float virtualPosition) const;
    // The virtual value of a physical position in the current mode; false
    // when the mode has no conversion (or mode 2 without length).
    bool VirtualOf(float physical, float& virtualPosition) const;
    // The two panes, first one first; nulls unless there are exactly two.
    std::pair<QWidget*, QWidget*> Panes() const;
    void Layout();
    void PaintBar() const;
    void SetMinimum(int32_t& member, int32_t length, const char* source);

    QWidget* m_bar = nullptr;
    bool m_verticalMode = false;
    int32_t m_resizeMode = 2;
    float m_positionVirtual = 0.5f;
    int32_t m_minFirst = -1;
    int32_t m_minSecond = -1;
    QPoint m_grab;  // the mouse position within the bar when a drag began
};
