#pragma once
// Watches for modal dialogs while it lives, notes the class of each and
// closes it, so that a test can tell which dialog a command opened without
// answering the dialog itself.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <string>
#include <vector>

class NextModal {
public:
    NextModal() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { CloseOpenModal(); });
        m_timer.start();
    }
    const std::vector<std::string>& Opened() const { return m_opened; }

private:
    void CloseOpenModal() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        m_opened.push_back(modal->metaObject()->className());
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer m_timer;
    std::vector<std::string> m_opened;
};
