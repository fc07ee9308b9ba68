/*
 * Wraps a text browser that shows stored HTML and, on request, fits the control's height to it.
 * The setters for text, scroll bars, auto size and font store their value and go through Init to
 * SetBody, which rebuilds the document from m_text and the stored flags. With m_autoSize set,
 * SetBody ends in ApplyAutoSize, which may resize the control and so lead back into resizeEvent;
 * that refills only on a new width, which ends the cycle. The border is kept in the frame style
 * itself and not in a member.
 */
#include "HTMLView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>

#include <cmath>
#include <cstdio>

#include "GlobalsErrors.h"
#include "HtmlContentRules.h"
#include "HtmlFragment.h"
#include "PropertyBag.h"

namespace {

// The browser: resources only from data: URLs, a context menu only over
// selected text.
class ViewBrowser : public QTextBrowser {
public:
    explicit ViewBrowser(QWidget* parent) : QTextBrowser(parent) {}

    QVariant loadResource(int type, const QUrl& name) override
    {
        return HtmlContentRules::ResourceOrNothing(type, name);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        try {
            // Accepted even without a selection, so that the event does not go on to the parent
            // widget.
            event->accept();
            if (!textCursor().hasSelection()) return;
            QMenu* menu = createStandardContextMenu(event->pos());
            // popup returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
        } catch (...) {
            Globals::HandleError("HTMLView.m_Body_oncontextmenu");
        }
    }
};

}  // namespace

HTMLView::HTMLView(QWidget* parent) : QFrame(parent)
{
    try {
        m_browser = new ViewBrowser(this);
        m_browser->setObjectName("Browser");
        m_browser->setFrameShape(QFrame::NoFrame);
        // With openLinks off a click does not navigate the browser; it still raises anchorClicked,
        // which hands the URL to HtmlContentRules.
        m_browser->setOpenLinks(false);
        m_browser->setOpenExternalLinks(false);
        m_browser->setUndoRedoEnabled(false);
        connect(m_browser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
            try {
                HtmlContentRules::OpenLink(url, "HTMLView.Browser_BeforeNavigate2");
            } catch (...) {
                Globals::HandleError("HTMLView.Browser_BeforeNavigate2");
            }
        });
        InitProperties();
    } catch (...) {
        Globals::HandleError("HTMLView.UserControl_Initialize");
    }
}

void HTMLView::InitProperties()
{
    // The members are written directly, so that the Init at the end makes a single fill instead of
    // one for each setter.
    m_scrollBars = true;
    m_autoSize = false;
    SetBorderVisible(true);
    Init();
}

void HTMLView::Init()
{
    try {
        SetBody();
    } catch (...) {
        Globals::HandleError("HTMLView.Init");
    }
}

void HTMLView::SetHTMLText(const std::string& text)
{
    try {
        m_text = text;
        Init();
    } catch (...) {
        Globals::HandleError("HTMLView.HTMLText");
    }
}

void HTMLView::SetScrollBars(bool value)
{
    m_scrollBars = value;
    Init();
}

bool HTMLView::BorderVisible() const { return frameShape() != QFrame::NoFrame; }

void HTMLView::SetBorderVisible(bool value)
{
    if (value) {
        setFrameStyle(QFrame::WinPanel | QFrame::Sunken);  // always 2 pixels wide
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
    LayoutBrowser();
}

void HTMLView::SetAutoSize(bool value)
{
    m_autoSize = value;
    Init();
}

void HTMLView::SetTahomaMode(bool value)
{
    m_tahomaMode = value;
    Init();
}

void HTMLView::ReadProperties(const PropertyBag& bag)
{
    try {
        Init();
        // Each setter here except the border's fills the body again. The border comes before
        // AutoSize, so the first sizing already counts its pixels, and TahomaMode's fill sizes
        // once more with the final font.
        SetHTMLText(bag.ReadProperty("HtmlText", "").ToString());
        SetScrollBars(bag.ReadProperty("ScrollBars", true).ToBool());
        SetBorderVisible(bag.ReadProperty("BorderVisible", true).ToBool());
        SetAutoSize(bag.ReadProperty("AutoSize", false).ToBool());
        SetTahomaMode(bag.ReadProperty("TahomaMode", false).ToBool());
    } catch (...) {
        Globals::HandleError("HTMLView.UserControl_ReadProperties");
    }
}

void HTMLView::WriteProperties(PropertyBag& bag) const
{
    try {
        // The third arguments repeat the defaults used in ReadProperties; the two lists have to
        // change together.
        bag.WriteProperty("HtmlText", m_text, "");
        bag.WriteProperty("ScrollBars", m_scrollBars, true);
        bag.WriteProperty("BorderVisible", BorderVisible(), true);
        bag.WriteProperty("AutoSize", m_autoSize, false);
        bag.WriteProperty("TahomaMode", m_tahomaMode, false);
    } catch (...) {
        Globals::HandleError("HTMLView.UserControl_WriteProperties");
    }
}

int32_t HTMLView::TranslateColor(const QColor& color)
{
    if (!color.isValid()) return -1;
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

// Takes the lowest byte as red: 10501180 (red 60, green 60, blue 160) becomes "#3C3CA0". The eight
// characters of the buffer hold "#", six digits and the terminating zero.
std::string HTMLView::HTMLColor(int32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(rgb & 0xFF),
                  static_cast<unsigned>((rgb / 256) & 0xFF), static_cast<unsigned>((rgb / 65536) & 0xFF));
    return text;
}

void HTMLView::SetBody()
{
    try {
        QFont font(m_tahomaMode ? "Tahoma" : "Verdana");
        font.setPixelSize(m_tahomaMode ? 11 : 12);
        m_browser->setFont(font);
        const QColor background = palette().color(backgroundRole());
        QPalette browserPalette = m_browser->palette();
        // The palette colours the viewport and the bgcolor below the body; both take the control's
        // own background, so no seam shows between them.
        browserPalette.setColor(QPalette::Base, background);
        m_browser->setPalette(browserPalette);
        const std::string bgColor = HTMLColor(TranslateColor(background));

        QTextDocument* document = m_browser->document();
        document->setDefaultFont(font);
        m_browser->setHtml(QString::fromStdString("<html><body bgcolor=\"" + bgColor + "\">") +
                           QString::fromStdString(m_text) + QStringLiteral("</body></html>"));
        // The margins follow setHtml, because that replaces the content they are set on.
        HtmlFragment::SetBodyMargins(*document);

        const Qt::ScrollBarPolicy policy = m_scrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        m_browser->setVerticalScrollBarPolicy(policy);
        m_browser->setHorizontalScrollBarPolicy(policy);
        if (m_autoSize) ApplyAutoSize();
    } catch (...) {
        Globals::HandleError("HTMLView.SetBody");
    }
}

void HTMLView::ApplyAutoSize()
{
    LayoutBrowser();
    QTextDocument* document = m_browser->document();
    // The text is wrapped at the browser's present width, which is why LayoutBrowser runs first.
    // The height is rounded up so that the last line is not cut: 40.2 gives 41, and with a border
    // 41 + 2 * 2 = 45.
    document->setTextWidth(m_browser->width());
    const int content = static_cast<int>(std::ceil(document->size().height()));
    const int wanted = content + (BorderVisible() ? 2 * kBorderWidth : 0);
    if (wanted == height()) return;
    resize(width(), wanted);
    // A hidden control gets its resize event only when shown; the host lays
    // itself out on Resize now.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        LayoutBrowser();
        emit Resize();
    }
}

void HTMLView::LayoutBrowser()
{
    if (m_browser) m_browser->setGeometry(contentsRect());
}

void HTMLView::resizeEvent(QResizeEvent* event)
{
    LayoutBrowser();
    // The content's height depends on the width only: a new height alone
    // (the one AutoSize has just set) needs no new fill.
    if (m_autoSize && event->size().width() != event->oldSize().width()) Init();
    emit Resize();
}
