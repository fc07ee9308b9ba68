#pragma once
// A one-row toolbar for an HTMLEdit: Cut, Copy and Paste, and the formats
// Bold, Italic and Underline. The buttons follow the bound editor: enabled
// while it is ready, Cut and Copy while text is selected, Paste while the
// clipboard holds text; the format buttons show what applies at the caret.
// A burst of the editor's UpdateUI gives one refresh, run from the event
// loop after the editor's own handling.
//
// Does not own the editor; an editor that is destroyed unbinds itself.

#include <QPointer>
#include <QTimer>
#include <QToolBar>

class QAction;
class HTMLEdit;

class HTMLEditToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit HTMLEditToolbar(QWidget* parent = nullptr);

    HTMLEdit* HTMLEditControl() const { return m_edit.data(); }
    // Binds the editor (nullptr: none) and refreshes at once.
    void SetHTMLEditControl(HTMLEdit* edit);

    // The item of a key ("KEY_CUT" ... "KEY_UNDERLINE"); nullptr for another.
    QAction* Item(const QString& key) const;

signals:
    // The end of every refresh of the buttons.
    void Refreshed();

private:
    bool Ready() const;
    void RefreshToolbar();
    void UpdateToolbarItemEnabled(const QString& key, bool enabled);
    void UpdateToolbarItemChecked(const QString& key, bool checked);
    void OnUpdateUI();
    void OnItemClicked(QAction* item);

    QPointer<HTMLEdit> m_edit;
    QMetaObject::Connection m_updateConnection;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
};
