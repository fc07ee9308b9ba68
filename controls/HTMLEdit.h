#pragma once
// An editor for a short formatted text that is stored as an HTML fragment
// (HtmlFragment.h): the message shown while a frontend is unavailable, a
// version's release notes, the message of a close request. It reports every
// change of the text (Change) and every moment at which a toolbar should
// look at its state again (UpdateUI), and offers the toolbar's commands.
//
// Links and resources follow HtmlContentRules: a click on a link opens it
// with the default handler only for http, https and mailto, and nothing is
// loaded from a file or the network.
//
// What the editor shows is what it saves: a text written to it, or pasted,
// shows only the formats that the fragment keeps, and a saved text looks in
// the viewer as it looked here. Loading a text is not an edit: a text that
// the editor shows whole reads back exactly as it was written until the user
// changes it; of any other text it reads back the part it shows.

#include <QTextDocumentFragment>
#include <QTextEdit>

#include <optional>
#include <string>

class PropertyBag;

class HTMLEdit : public QTextEdit {
    Q_OBJECT
public:
    enum class Command { Cut, Copy, Paste, Bold, Italic, Underline };

    explicit HTMLEdit(QWidget* parent = nullptr);

    // Body font "Tahoma" 11.5 px instead of "Verdana" 12 px; the text stays.
    bool TahomaMode() const { return m_tahomaMode; }
    void SetTahomaMode(bool tahoma);
    // The edited fragment; the empty paragraph "<p>&nbsp;</p>" (any case)
    // reads as "".
    std::string HTMLText() const;
    void SetHTMLText(const std::string& html);
    // The editor takes text and commands from its construction on.
    bool Ready() const { return true; }
    // The clipboard holds a text of at least one character.
    bool PlainTextInClipboard() const;
    // The selected part; nothing when nothing is selected.
    std::optional<QTextDocumentFragment> Selection() const;

    // The toolbar's commands: the clipboard ones, and toggling a format over
    // the selection (or for what is typed next).
    void ExecCommand(Command command);
    // Whether Bold, Italic or Underline applies at the caret.
    bool QueryCommandState(Command command) const;

    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

signals:
    void Change();
    void UpdateUI();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void EventCheck();
    void SetFont();
    void SetBodyProperties();
    QString Serialized() const;
    QColor LinkColour() const;
    // Shows what the editor keeps of a text; notes whether that is all of it.
    void ShowKeptPartOf(const QString& html);

    bool m_tahomaMode = false;
    bool m_loading = false;
    bool m_showsWholeText = true;
    std::string m_lastKnownText;
    // The text as written and the document's form of it right after the write.
    std::string m_writtenText;
    QString m_writtenSerialized;
    QString m_pressedAnchor;
};
