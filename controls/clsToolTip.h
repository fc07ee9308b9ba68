#pragma once
// Tool tips of several lines for the controls of a form: one tip window of
// its own (a label with the Qt::ToolTip window type) shows the text of the
// control under the mouse after a delay. Texts are plain; CR LF breaks a
// line, and with a maximum width longer lines wrap. A header, when shown,
// goes on top of texts set from then on.
//
// Does not own the tools: a tool that is destroyed leaves the list by itself.

#include <QColor>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

class clsToolTip : public QObject {
    Q_OBJECT
public:
    // DelayTime types.
    static constexpr int32_t TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3;

    clsToolTip();
    ~clsToolTip() override;

    // Creates the tip window once (parent: the form, for ownership only).
    bool Create(QWidget* parent);
    // Registers a control; false before Create, for no control, or when it is
    // registered already. An empty text registers it without a tip.
    bool AddTool(QWidget* tool, const std::string& text = {});
    bool RemoveTool(QWidget* tool);
    bool HasToolTip(QWidget* tool) const;
    int32_t ToolCount() const;
    // The text as stored (with its header line); "" for no tool.
    std::string ToolText(QWidget* tool) const;
    // An empty text removes the tool; a tool that is not registered is left
    // alone, so a text set after its removal has no effect.
    void SetToolText(QWidget* tool, const std::string& text);

    QColor BackColor() const;
    void SetBackColor(const QColor& color);
    QColor ForeColor() const;
    void SetForeColor(const QColor& color);
    // Milliseconds; type AND 3 picks automatic, reshow, auto-pop or initial.
    // Setting TTDT_AUTOMATIC derives the other three from the value.
    int32_t DelayTime(int32_t type) const;
    void SetDelayTime(int32_t type, int32_t milliseconds);
    // 0 left, 1 top, 2 right, 3 bottom; another type reads 0 and sets nothing.
    int32_t Margin(int32_t type) const;
    void SetMargin(int32_t type, int32_t pixels);
    // Pixels; below 1 means no limit, which reads back as 65535.
    int32_t MaxTipWidth() const;
    void SetMaxTipWidth(int32_t width);

    std::string ToolTipHeader() const { return m_header; }
    void SetToolTipHeader(const std::string& header);
    bool ToolTipHeaderShow() const { return m_headerShow; }
    void SetToolTipHeaderShow(bool show) { m_headerShow = show; }

    // True for any control.
    static bool fIsWindow(const QWidget* window) { return window != nullptr; }
    // The tip window; nullptr before Create.
    QWidget* hWnd() const;
    QWidget* ToolTipHandle() const { return hWnd(); }

    // Shows the tip of a tool at once below-right of a screen point (what
    // the initial delay does); false for no tip.
    bool ShowTipFor(QWidget* tool, const QPoint& globalPos);
    void HideTip();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tool {
        QPointer<QWidget> widget;
        const QObject* identity;  // the tool, also while it is being destroyed
        std::string text;
    };
    int IndexOf(const QWidget* tool) const;
    std::string WithHeader(const std::string& text) const;
    void ApplyLook();
    void ShowPending();

    QPointer<QLabel> m_tip;
    std::vector<Tool> m_tools;
    std::string m_header;
    bool m_headerShow = false;
    int32_t m_maxTipWidth = -1;
    std::array<int32_t, 4> m_margins{};
    std::array<int32_t, 4> m_delays{};  // indexed by the TTDT_ numbers
    QColor m_backColor;
    QColor m_foreColor;
    QTimer m_initialTimer;
    QTimer m_popTimer;
    QPointer<QWidget> m_pending;
};
