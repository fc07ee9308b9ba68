#pragma once
// The access room: starting Microsoft Access with a frontend and marking its
// window (AccessInteraction), the Access versions the system knows and where
// they are installed (MDBTools), and which of them opens a frontend
// (GlobalsAccessVersions).
//
// Starting Microsoft Access with a frontend and marking its main window.
//
// The main window (class "OMain") of an Access program started here carries
// six 32-bit window properties: "QAV_FrontendID" and "QAV_FrontendID_Backup"
// (the FrontendID), "QAV_FrontendVersionID" and "QAV_FrontendVersionID_Backup"
// (the FrontendVersionID), "QAV_StartTick_High" and "QAV_StartTick_Low" (the
// 64-bit millisecond tick taken when the window was found). The per-user
// helper recognises running frontends by them.
//
// Access receives its values as separate arguments (no shell, no quoting), so
// no character of a path, user name or password can add switches; the
// password never reaches the log.

#include <cstdint>
#include <string>
#include <vector>

#include "DesktopWindows.h"

namespace AccessInteraction {
// How long a start waits for Access's main window before it reports that
// Access could not be started (scaled by TESSALY_TIME_SCALE).
inline constexpr int32_t kMainWindowTimeoutMs = 120000;
// How long an Access that missed that limit is given for each step of its end
// (close request, SIGTERM) before the next, harder one.
inline constexpr int32_t kEndGraceMs = 5000;

// Starts Access with the frontend; every outcome is logged or shown.
void StartFrontend(int32_t FrontendID, int32_t FrontendVersionID, const std::string& name,
                   const std::string& accessPath, const std::string& frontendPath, const std::string& workgroup,
                   const std::string& user, const std::string& password);

// Access's argument vector: the executable, the frontend, then "/wrkgrp",
// "/user" and "/pwd" each followed by its value, each only when not empty
// (so a password is always the last argument).
std::vector<std::string> AccessCommandLine(const std::string& accessPath, const std::string& frontendPath,
                                           const std::string& workgroup, const std::string& user,
                                           const std::string& password);

bool SetWindowFrontendID(Desktop::WindowHandle window, int32_t FrontendID);
bool SetWindowFrontendVersionID(Desktop::WindowHandle window, int32_t FrontendVersionID);
bool SetWindowStartTick(Desktop::WindowHandle window, int64_t tick);

// The first top-level window of class "OMain" (exact case) that belongs to
// the process; 0 when none.
Desktop::WindowHandle FindAccessMainWindow(int32_t processId);

// Tells the window's program that it is being deactivated and then activated
// again (WM_ACTIVATEAPP, 0x1C), which makes Access publish its automation
// object when it had not yet.
void SimulateActivation(Desktop::WindowHandle window);
}  // namespace AccessInteraction
