#pragma once
// HTMLView: shows a fragment of HTML read-only and can size its own height to
// it. Its one constituent control, Browser, is a QTextBrowser that only ever
// shows the body this control builds from HTMLText: it follows no link and
// loads no document. A clicked link goes to the default handler under the
// rules of HtmlContentRules (http, https, mailto; others logged and dropped);
// resources come from data: URLs only.
//
// Every fill rebuilds the body from the stored text: margins top 1, left 4,
// right 2 pixels; "Tahoma" 11 px in TahomaMode, else "Verdana" 12 px; the
// control's background colour. Layout is synchronous: with AutoSize on, the
// control has its new height when the write that caused the fill returns
// (also while it is hidden), and Resize has been raised.
//
// Saved properties (PropertyBag), in this order: "HtmlText" (""),
// "ScrollBars" (true), "BorderVisible" (true), "AutoSize" (false),
// "TahomaMode" (false).

#include <QFrame>

#include <cstdint>
#include <string>

class PropertyBag;
class QTextBrowser;

class HTMLView : public QFrame {
    Q_OBJECT
public:
    // Width of the border drawn when BorderVisible, on each side.
    static constexpr int kBorderWidth = 2;

    explicit HTMLView(QWidget* parent = nullptr);

    const std::string& HTMLText() const { return m_text; }
    void SetHTMLText(const std::string& text);
    bool ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(bool value);
    // Only the border: the body is not rebuilt.
    bool BorderVisible() const;
    void SetBorderVisible(bool value);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool value);
    bool TahomaMode() const { return m_tahomaMode; }
    void SetTahomaMode(bool value);

    // A new control (empty bag) as ReadProperties of an empty bag would make it.
    void InitProperties();
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    QTextBrowser* Browser() const { return m_browser; }

    // An RGB value (red in the lowest byte) of a colour; -1 for an invalid colour.
    static int32_t TranslateColor(const QColor& color);
    // "#" and red, green, blue as two upper-case hexadecimal digits each.
    static std::string HTMLColor(int32_t rgb);

signals:
    // Raised at the end of every resize, and after a fill has changed the height.
    void Resize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Init();
    void SetBody();
    void ApplyAutoSize();
    void LayoutBrowser();

    QTextBrowser* m_browser = nullptr;
    std::string m_text;
    bool m_scrollBars = true;
    bool m_autoSize = false;
    bool m_tahomaMode = false;
};
