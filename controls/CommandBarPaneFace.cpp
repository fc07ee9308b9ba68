/*
 * Shows a command bar's items as one row of widgets and keeps each widget in step with its item.
 * Rebuild replaces the widgets and refills the map from item to widget that Update and ItemWidget
 * search; both Rebuild and Update bring a widget up to date through Apply. A resize of the bar
 * reaches FitCaptions, which measures the row with whole captions and falls back to trimmed ones
 * when they do not fit. The outcome stays in m_trimmed, which later calls of Apply read.
 */
#include "CommandBarPaneFace.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <functional>

#include "CommandBar.h"
#include "Twips.h"

namespace {
using Kind = CommandBarItem::Kind;

bool IsEmptyRoom(Kind kind) { return kind == Kind::Spacer || kind == Kind::Gap || kind == Kind::FlexibleGap; }
bool IsButton(Kind kind) { return kind == Kind::Button || kind == Kind::Toggle; }

// Runs an action whenever the watched widget has been resized.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget* watched, std::function<void()> action) : QObject(watched), m_action(std::move(action)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The action runs before the watched widget handles the resize itself; the event is then
        // passed on, not swallowed.
        if (event->type() == QEvent::Resize) m_action();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};
}  // namespace

CommandBarPaneFace::CommandBarPaneFace(CommandBar& bar)
    : CommandBarFace(bar), m_row(new QHBoxLayout(&bar)), m_resizeWatch(new ResizeWatch(&bar, [this] { FitCaptions(); })) {
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    bar.setFixedHeight(CommandBar::PaneRowPixels);
}

// The watch belongs to the bar, but its callback holds this face, so it has to go with the face; a
// later resize would otherwise call into a destroyed object.
CommandBarPaneFace::~CommandBarPaneFace() { delete m_resizeWatch; }

void CommandBarPaneFace::Rebuild() {
    // Deleting a widget also takes it out of the layout, so the loop over takeAt finds what is no
    // widget, such as the stretch from the last Rebuild.
    for (auto& [item, widget] : m_widgets) delete widget;
    m_widgets.clear();
    while (QLayoutItem* rest = m_row->takeAt(0)) delete rest;
    for (const auto& item : Bar().Items()) {
        QWidget* widget = MakeWidget(*item);
        if (widget == nullptr) continue;
        m_widgets[item.get()] = widget;
        m_row->addWidget(widget);
        Apply(*widget, *item);
    }
    // The stretch takes the width left over, which keeps the items packed to the left.
    m_row->addStretch(1);
    FitCaptions();
}

void CommandBarPaneFace::ShowCaptions(bool trimmed) {
    m_trimmed = trimmed;
    for (auto& [item, widget] : m_widgets) Apply(*widget, *item);
}

// Measures with whole captions first, because a row that is already trimmed would report too small
// a width and could not tell when there is room again. With a whole width of 340, a bar of 300
// gets trimmed captions and a bar of 340 keeps them whole. A bar without a width yet is left
// untrimmed.
void CommandBarPaneFace::FitCaptions() {
    if (m_fitting) return;  // a caption's change may resize the bar again
    m_fitting = true;
    ShowCaptions(false);
    m_wholeWidth = m_row->sizeHint().width();
    if (Bar().width() > 0 && m_wholeWidth > Bar().width()) ShowCaptions(true);
    m_fitting = false;
}

QWidget* CommandBarPaneFace::MakeWidget(CommandBarItem& item) {
    const Kind kind = item.ItemKind();
    QWidget* widget = nullptr;
    if (IsButton(kind)) {
        auto* button = new QToolButton(&Bar());
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        button->setCheckable(kind == Kind::Toggle);
        // The lambda keeps a reference to the item, so the item must outlive its button. Qt sends
        // clicked for the user's clicks but not for setChecked, so Apply can tick a toggle without
        // causing another UserClick.
        QObject::connect(button, &QToolButton::clicked, &Bar(), [&item] { item.UserClick(); });
        widget = button;
    } else if (kind == Kind::Label) {
        auto* label = new QLabel(&Bar());
        label->setTextFormat(Qt::PlainText);
        label->setContentsMargins(2, 0, 2, 0);
        widget = label;
    } else if (IsEmptyRoom(kind)) {
        widget = new QWidget(&Bar());
    } else {
        return nullptr;  // pop-up holders and separators show nothing in a pane
    }
    widget->setFixedHeight(CommandBar::PaneRowPixels);
    NoTabStop(widget);
    return widget;
}

void CommandBarPaneFace::Update(const CommandBarItem& item) {
    // Sub-items have no widget in the row; they appear in menus.
    if (item.Parent() != nullptr) return;
    const auto found = m_widgets.find(&item);
    if (found != m_widgets.end()) Apply(*found->second, item);
}

void CommandBarPaneFace::Apply(QWidget& widget, const CommandBarItem& item) const {
    const Kind kind = item.ItemKind();
    const QString caption = QString::fromStdString(item.Text());
    if (auto* button = qobject_cast<QToolButton*>(&widget)) {
        button->setText(m_trimmed ? caption.trimmed() : caption);
        button->setIcon(ImageOf(item));
        if (kind == Kind::Toggle) button->setChecked(item.Checked());
    } else if (auto* label = qobject_cast<QLabel*>(&widget)) {
        label->setText(caption);
    }
    widget.setToolTip(QString::fromStdString(item.ToolTip()));
    widget.setEnabled(item.Enabled());
    // Empty room has no content to give it a size, so it gets a fixed width in every case, 0 when
    // none is written. Buttons and labels without a written width keep their natural one. In a
    // trimmed row a Spacer shrinks to 0 even with a written width, while Gap and FlexibleGap keep
    // theirs.
    if (IsEmptyRoom(kind) || item.HasWrittenWidth()) {
        // In a tight row the spacers between groups of buttons go too.
        const bool collapsed = m_trimmed && kind == Kind::Spacer;
        widget.setFixedWidth(collapsed ? 0 : Twips::Pixels(item.HasWrittenWidth() ? item.Width() : 0));
    }
    widget.setVisible(item.Visible());
}

QWidget* CommandBarPaneFace::ItemWidget(const CommandBarItem& item) const {
    const auto found = m_widgets.find(&item);
    return found == m_widgets.end() ? nullptr : found->second;
}

// The width follows the captions as they are shown now, so it is smaller while the row is trimmed;
// WholeWidth gives the untrimmed measure.
QSize CommandBarPaneFace::SizeHint() const { return {m_row->sizeHint().width(), CommandBar::PaneRowPixels}; }
