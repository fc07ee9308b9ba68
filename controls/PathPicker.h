#pragma once
// What the file and the folder picker share: a one-line text box with a
// "Browse..." button to its right, one row (21 px) high and never narrower
// than tall, a multi-line tool tip on the text box, and Change after every
// change of the text. The subclasses open their own dialog.

#include <QWidget>

#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class clsToolTip;

class PathPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 21;       // 315 twips
    static constexpr int kButtonWidth = 65;  // 975 twips
    static constexpr int kGap = 8;           // 120 twips

    explicit PathPicker(QWidget* parent = nullptr);
    ~PathPicker() override;

    // The tip of the text box; "|" in the text breaks a line.
    std::string ToolTipText2() const { return m_toolTipText; }
    void SetToolTipText2(const std::string& text);

    virtual void OpenBrowseDialog() = 0;

    QLineEdit* txtPath() const { return m_txtPath; }
    QPushButton* cmdBrowse() const { return m_cmdBrowse; }
    clsToolTip* ToolTip() const { return m_toolTip.get(); }

signals:
    void Change();

protected:
    // A fresh tip object with the text box registered without text (done at
    // construction and again whenever the property bag is read).
    void PrepareToolTip();
    std::string Text() const;
    void SetText(const std::string& text);
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnBrowseClicked();

    QLineEdit* m_txtPath;
    QPushButton* m_cmdBrowse;
    std::unique_ptr<clsToolTip> m_toolTip;
    std::string m_toolTipText;
};
