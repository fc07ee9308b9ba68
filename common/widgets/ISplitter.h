#pragma once
// What the window-placement procedures need of a splitter control: its position
// in the units its owner positions it in. Setting a position that would make a
// pane smaller than its minimum raises error 380 (invalid property value) and
// keeps the old position.

class ISplitter {
public:
    virtual ~ISplitter() = default;
    virtual float PositionVirtual() const = 0;
    virtual void PositionVirtual(float position) = 0;
    // The position nearest to the given one that a write would accept now; a
    // splitter that cannot tell gives the position back.
    virtual float ClampVirtual(float position) const { return position; }
};
