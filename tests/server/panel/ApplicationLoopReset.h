#pragma once
// A closed main window ends the application's loop as the last window of a
// program does (Globals::KeepProcessAlive posts QCoreApplication::exit). In a
// test program that outlives the window, that exit would end every event loop
// started afterwards at once (a later test's modal dialog would return before
// it is shown). A short run of the application's own loop, ended by an exit
// of its own, takes that state away again.
#include <QCoreApplication>
#include <QMetaObject>

inline void ResetApplicationLoop() {
    QCoreApplication::sendPostedEvents();  // the window's own exit, if it is still waiting
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QCoreApplication::exec();
}
