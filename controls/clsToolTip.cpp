/*
 * Registered widgets are watched through an event filter, and one label shows their texts. Enter
 * on a tool hides the current tip, stores the tool in m_pending and starts the initial timer; its
 * timeout goes through ShowPending to ShowTipFor, which sizes and places the label and starts the
 * timer that hides it again. Create has to come first, since AddTool and the look setters do
 * nothing without the label. Stored texts already contain their header line, so a later header
 * change does not reach them.
 */
#include "clsToolTip.h"

#include <QEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolTip>

namespace {

constexpr int32_t kDefaultInitialDelay = 500;  // the double-click time
// The label's own padding around the text, inside the margins.
constexpr int kPaddingX = 3;
constexpr int kPaddingY = 1;
// Where the tip appears relative to the mouse pointer.
constexpr QPoint kOffsetFromPointer(2, 20);

// The CR LF pairs go first so that each gives one break; replacing lone CRs first would turn
// "a\r\nb" into two lines with a blank one between them.
QString DisplayText(const std::string& text)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

}  // namespace

clsToolTip::clsToolTip()
{
    // Setting the automatic type fills the whole table: 500 gives 500 ms initial, 5000 ms auto-pop
    // and 100 ms reshow.
    SetDelayTime(TTDT_AUTOMATIC, kDefaultInitialDelay);
    m_initialTimer.setSingleShot(true);
    m_popTimer.setSingleShot(true);
    connect(&m_initialTimer, &QTimer::timeout, this, &clsToolTip::ShowPending);
    connect(&m_popTimer, &QTimer::timeout, this, &clsToolTip::HideTip);
}

clsToolTip::~clsToolTip()
{
    for (const Tool& tool : m_tools) {
        if (tool.widget) tool.widget->removeEventFilter(this);
    }
    // The parent may have deleted the label already; the QPointer then reads null, and deleting
    // null does nothing.
    delete m_tip.data();
}

bool clsToolTip::Create(QWidget* parent)
{
    if (m_tip) return true;
    // A tip is a top-level window of its own; the parent ties its lifetime to
    // the form's.
    m_tip = new QLabel(parent, Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
    m_tip->setObjectName(QStringLiteral("clsToolTip"));
    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setAutoFillBackground(true);
    m_tip->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_tip->setLineWidth(1);
    m_tip->setFont(QToolTip::font());
    m_backColor = QToolTip::palette().color(QPalette::ToolTipBase);
    m_foreColor = QToolTip::palette().color(QPalette::ToolTipText);
    ApplyLook();
    return true;
}

QWidget* clsToolTip::hWnd() const { return m_tip.data(); }

int clsToolTip::IndexOf(const QWidget* tool) const
{
    for (size_t i = 0; i < m_tools.size(); ++i) {
        // The test for a null tool matters because an entry's QPointer also reads null once its
        // widget is going away, and the two would compare equal.
        if (tool && m_tools[i].widget == tool) return static_cast<int>(i);
    }
    return -1;
}

std::string clsToolTip::WithHeader(const std::string& text) const
{
    return m_headerShow && !m_header.empty() ? m_header + "\r\n" + text : text;
}

bool clsToolTip::AddTool(QWidget* tool, const std::string& text)
{
    if (!fIsWindow(tool) || !m_tip || HasToolTip(tool)) return false;
    m_tools.push_back({tool, tool, text.empty() ? std::string() : WithHeader(text)});
    tool->installEventFilter(this);
    // When destroyed is emitted the QPointer in the entry is already cleared, so the entry is
    // found by the raw address in identity, which is compared and not dereferenced.
    connect(tool, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase_if(m_tools, [gone](const Tool& t) { return t.identity == gone; });
        if (m_pending == gone) HideTip();
    });
    return true;
}

bool clsToolTip::RemoveTool(QWidget* tool)
{
    const int index = IndexOf(tool);
    if (index < 0) return false;
    tool->removeEventFilter(this);
    // Without this the handler would stay connected, and a tool that is added again would have two
    // of them.
    disconnect(tool, &QObject::destroyed, this, nullptr);
    m_tools.erase(m_tools.begin() + index);
    if (m_pending == tool) HideTip();
    return true;
}

bool clsToolTip::HasToolTip(QWidget* tool) const { return m_tip && IndexOf(tool) >= 0; }

int32_t clsToolTip::ToolCount() const { return m_tip ? static_cast<int32_t>(m_tools.size()) : 0; }

std::string clsToolTip::ToolText(QWidget* tool) const
{
    const int index = m_tip ? IndexOf(tool) : -1;
    return index < 0 ? std::string() : m_tools[index].text;
}

void clsToolTip::SetToolText(QWidget* tool, const std::string& text)
{
    if (!m_tip) return;
    if (text.empty()) {
        RemoveTool(tool);
        return;
    }
    const int index = IndexOf(tool);
    if (index < 0) return;
    m_tools[index].text = WithHeader(text);
    // ShowTipFor adds the pointer offset again, so it is taken off here to keep the tip in place:
    // a tip at (102, 120) passes (100, 100) and lands at (102, 120).
    if (m_pending == tool && m_tip->isVisible()) ShowTipFor(tool, m_tip->pos() - kOffsetFromPointer);
}

QColor clsToolTip::BackColor() const { return m_tip ? m_backColor : QColor(); }

void clsToolTip::SetBackColor(const QColor& color)
{
    if (!m_tip) return;
    m_backColor = color;
    ApplyLook();
}

QColor clsToolTip::ForeColor() const { return m_tip ? m_foreColor : QColor(); }

void clsToolTip::SetForeColor(const QColor& color)
{
    if (!m_tip) return;
    m_foreColor = color;
    ApplyLook();
}

int32_t clsToolTip::DelayTime(int32_t type) const
{
    // The mask makes any number a valid index: 5 reads as 1, the reshow delay. The automatic type
    // reads back the initial delay.
    const int32_t which = type & 3;
    return m_delays[which == TTDT_AUTOMATIC ? TTDT_INITIAL : which];
}

void clsToolTip::SetDelayTime(int32_t type, int32_t milliseconds)
{
    const int32_t which = type & 3;
    if (which != TTDT_AUTOMATIC) {
        m_delays[which] = milliseconds;
        return;
    }
    m_delays[TTDT_INITIAL] = milliseconds;
    m_delays[TTDT_AUTOPOP] = milliseconds * 10;
    m_delays[TTDT_RESHOW] = milliseconds / 5;
    m_delays[TTDT_AUTOMATIC] = milliseconds;
}

int32_t clsToolTip::Margin(int32_t type) const
{
    return m_tip && type >= 0 && type <= 3 ? m_margins[type] : 0;
}

void clsToolTip::SetMargin(int32_t type, int32_t pixels)
{
    if (!m_tip || type < 0 || type > 3) return;
    m_margins[type] = pixels;
    ApplyLook();
}

// The mask turns the stored -1 for no limit into 65535.
int32_t clsToolTip::MaxTipWidth() const { return m_tip ? (m_maxTipWidth & 0xFFFF) : 0; }

void clsToolTip::SetMaxTipWidth(int32_t width)
{
    if (!m_tip) return;
    m_maxTipWidth = width < 1 ? -1 : width;
}

void clsToolTip::SetToolTipHeader(const std::string& header)
{
    m_header = header;
    m_headerShow = true;
}

void clsToolTip::ApplyLook()
{
    // Needs the label to exist; the callers check m_tip or have just created it.
    QPalette palette = m_tip->palette();
    palette.setColor(QPalette::Window, m_backColor);
    palette.setColor(QPalette::WindowText, m_foreColor);
    m_tip->setPalette(palette);
    m_tip->setContentsMargins(m_margins[0] + kPaddingX, m_margins[1] + kPaddingY, m_margins[2] + kPaddingX,
                              m_margins[3] + kPaddingY);
}

bool clsToolTip::ShowTipFor(QWidget* tool, const QPoint& globalPos)
{
    const int index = m_tip ? IndexOf(tool) : -1;
    if (index < 0 || m_tools[index].text.empty()) return false;
    // One line per CR LF; with a maximum width, longer lines wrap there.
    m_tip->setText(DisplayText(m_tools[index].text));
    m_tip->setWordWrap(false);
    QSize size = m_tip->sizeHint();
    const QMargins margins = m_tip->contentsMargins();
    // The limit applies to the text, so padding, margins and frame are added: a maximum of 200
    // with zero margins gives 200 + 3 + 3 + 2 = 208. A tip that is naturally narrower keeps its
    // own width.
    const int limit = m_maxTipWidth + margins.left() + margins.right() + 2 * m_tip->frameWidth();
    if (m_maxTipWidth > 0 && size.width() > limit) {
        m_tip->setWordWrap(true);
        size = QSize(limit, m_tip->heightForWidth(limit));
    }
    m_tip->resize(size);
    QPoint where = globalPos + kOffsetFromPointer;
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        // For a tip wider than the screen, qMax keeps the upper bound at the left edge, because
        // qBound needs a minimum that is not above its maximum.
        const QRect area = screen->availableGeometry();
        where.setX(qBound(area.left(), where.x(), qMax(area.left(), area.right() - m_tip->width())));
        // A tip that would pass the bottom goes above the pointer: with the bottom at 1040, a
        // pointer at 1000 and a height of 30, 1020 + 30 is too low, so the top becomes 966.
        if (where.y() + m_tip->height() > area.bottom()) where.setY(globalPos.y() - m_tip->height() - 4);
    }
    m_tip->move(where);
    m_tip->show();
    m_tip->raise();
    // Recorded here too, so that a tip shown by a direct call is also hidden when the mouse leaves
    // its tool.
    m_pending = tool;
    m_popTimer.start(m_delays[TTDT_AUTOPOP]);
    return true;
}

void clsToolTip::HideTip()
{
    m_initialTimer.stop();
    m_popTimer.stop();
    if (m_tip) m_tip->hide();
}

void clsToolTip::ShowPending()
{
    // The tool may have been destroyed, hidden or left by the mouse while the timer ran.
    if (m_pending && m_pending->isVisible() && m_pending->underMouse()) ShowTipFor(m_pending, QCursor::pos());
}

bool clsToolTip::eventFilter(QObject* watched, QEvent* event)
{
    auto* tool = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::ToolTip:
        return true;  // this object shows the tips of its tools, not Qt
    case QEvent::Enter: {
        // Has to be read before HideTip, which hides the label and would make every move between
        // tools wait the full initial delay.
        const bool reshow = m_tip && m_tip->isVisible();
        HideTip();
        m_pending = tool;
        m_initialTimer.start(reshow ? m_delays[TTDT_RESHOW] : m_delays[TTDT_INITIAL]);
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        // Events of a tool other than the pending one leave the tip alone.
        if (m_pending == tool) HideTip();
        break;
    default:
        break;
    }
    return false;
}
