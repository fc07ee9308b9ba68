/*
 * Shows the label items of a command bar as a row of panels, each a frame with an image and a
 * text. Rebuild makes the panels anew and records them by item; Update finds a panel there and
 * refreshes it through Apply, the same step Rebuild uses for a new one. Items of other kinds get
 * no panel, so updates for them do nothing.
 */
#include "CommandBarStatusFace.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "CommandBar.h"
#include "Twips.h"

namespace {
constexpr int PanelPixels = 19;
constexpr int ImagePixels = 16;
}  // namespace

CommandBarStatusFace::CommandBarStatusFace(CommandBar& bar) : CommandBarFace(bar), m_row(new QHBoxLayout(&bar)) {
    m_row->setContentsMargins(2, 1, 2, 1);
    m_row->setSpacing(4);
}

CommandBarStatusFace::~CommandBarStatusFace() = default;

void CommandBarStatusFace::Rebuild() {
    // The image and text labels are children of the frame and are deleted with it.
    for (auto& [item, panel] : m_panels) delete panel.frame;
    m_panels.clear();
    while (QLayoutItem* rest = m_row->takeAt(0)) delete rest;
    const CommandBarItem* stretching = nullptr;  // the last panel without a written width
    // The stretching panel must be known before panels are added, since its stretch factor is
    // given to addWidget. Each match replaces the one before: of three labels where the second and
    // third have no written width, the third stretches.
    for (const auto& item : Bar().Items()) {
        if (item->ItemKind() == CommandBarItem::Kind::Label && !item->HasWrittenWidth()) stretching = item.get();
    }
    for (const auto& item : Bar().Items()) {
        if (item->ItemKind() != CommandBarItem::Kind::Label) continue;
        const Panel panel = MakePanel();
        m_panels[item.get()] = panel;
        m_row->addWidget(panel.frame, item.get() == stretching ? 1 : 0);
        Apply(panel, *item);
    }
    // Without a stretching panel, an empty stretch at the end takes the spare width, so the panels
    // stay at the left and are not spread out.
    if (stretching == nullptr) m_row->addStretch(1);
}

CommandBarStatusFace::Panel CommandBarStatusFace::MakePanel() {
    Panel panel;
    panel.frame = new QWidget(&Bar());
    panel.frame->setFixedHeight(PanelPixels);
    auto* layout = new QHBoxLayout(panel.frame);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(3);
    panel.image = new QLabel(panel.frame);
    panel.image->setFixedSize(ImagePixels, ImagePixels);
    panel.text = new QLabel(panel.frame);
    panel.text->setTextFormat(Qt::PlainText);
    layout->addWidget(panel.image);
    layout->addWidget(panel.text, 1);
    NoTabStop(panel.frame);
    return panel;
}

void CommandBarStatusFace::Update(const CommandBarItem& item) {
    const auto found = m_panels.find(&item);
    if (found != m_panels.end()) Apply(found->second, item);
}

void CommandBarStatusFace::Apply(const Panel& panel, const CommandBarItem& item) const {
    panel.text->setText(QString::fromStdString(item.Text()));
    QPalette palette = panel.text->palette();
    // The colour is set on each update, so an item that loses its own colour goes back to the
    // bar's instead of keeping the old one.
    palette.setColor(QPalette::WindowText,
                     item.ForeColor().isValid() ? item.ForeColor() : Bar().palette().color(QPalette::WindowText));
    panel.text->setPalette(palette);
    const QIcon image = ImageOf(item);
    panel.image->setPixmap(image.isNull() ? QPixmap() : image.pixmap(ImagePixels, ImagePixels));
    // A hidden image label takes no room in the layout, so the text of a panel without image
    // starts at the left edge.
    panel.image->setVisible(!image.isNull());
    panel.frame->setToolTip(QString::fromStdString(item.ToolTip()));
    panel.frame->setEnabled(item.Enabled());
    // The fixed width covers the whole frame, image and margins included, not just the text.
    if (item.HasWrittenWidth()) panel.frame->setFixedWidth(Twips::Pixels(item.Width()));
    panel.frame->setVisible(item.Visible());
}

QWidget* CommandBarStatusFace::ItemWidget(const CommandBarItem& item) const {
    const auto found = m_panels.find(&item);
    return found == m_panels.end() ? nullptr : found->second.frame;
}

// The 2 added pixels are the row's top and bottom margins of 1 each, which makes the bar 21 high.
QSize CommandBarStatusFace::SizeHint() const { return {m_row->sizeHint().width(), PanelPixels + 2}; }
