#pragma once
// What the benches that drive the panel's window share: running the event
// loop until something has happened, the end of a widget's next paint, and a
// scripted end of the panel's link to the server service.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "SocketServer.h"
#include "UtilMessage.h"

namespace Bench {

// Runs the event loop until condition holds or ms have passed; false then.
template <class Condition>
bool Spin(Condition condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Notes the end of the next paint of one widget. The widget may go first
// (closing the window deletes it), so it is watched through a guard.
class NextPaint : public QObject {
public:
    explicit NextPaint(QWidget& widget) : m_widget(&widget) { m_widget->installEventFilter(this); }
    ~NextPaint() override {
        if (m_widget) m_widget->removeEventFilter(this);
    }
    void Arm() { m_painted = false, m_armed = true; }
    bool Painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_armed && watched == m_widget && event->type() == QEvent::Paint) {
            // Painted once the widget's own handler has drawn it.
            m_widget->removeEventFilter(this);
            QApplication::sendEvent(m_widget, event);
            m_widget->installEventFilter(this);
            m_painted = true;
            m_armed = false;
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    bool m_armed = false;
    bool m_painted = false;
};

// The scripted end of the panel link: answers the login, then sends as told.
class ScriptedService {
public:
    ScriptedService() {
        m_server.ClientConnected = [this](int32_t id) { m_client = id; };
        m_server.MessageReceived = [this](int32_t, std::string_view) { ++m_received; };
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    bool WaitLogin(int ms = 10000) {
        return Spin([this] { return m_client >= 0 && m_received >= 2; }, ms);
    }
    void Send(const std::string& command, const std::vector<std::string>& params) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }

private:
    SocketServer m_server;
    int32_t m_client = -1;
    int m_received = 0;
};

}  // namespace Bench
