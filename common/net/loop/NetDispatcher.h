#pragma once
// Which event dispatcher a process runs on. The service roles hold a socket
// per workstation and run on EpollEventDispatcher; interactive roles keep the
// dispatcher of their GUI application.
//
// TESSALY_EVENT_DISPATCHER=qt keeps Qt's own dispatcher in the service roles
// too (test plumbing, for comparisons).

namespace Net {
// Installs EpollEventDispatcher as the main thread's dispatcher. Must be
// called before the application object is created; returns false (and does
// nothing) once one exists or when the environment asks for Qt's dispatcher.
bool InstallServiceEventDispatcher();

// False when TESSALY_EVENT_DISPATCHER is "qt".
bool EpollDispatcherWanted();
}  // namespace Net
