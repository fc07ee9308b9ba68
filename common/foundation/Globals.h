#pragma once
// The Globals module: one namespace spread over topic headers.
// It sits at the top of the foundation, above its rooms, for callers outside
// the foundation; the rooms include the topic headers they need instead, so
// that no room reaches the rooms above it through this one.
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMain.h"
#include "GlobalsMsgBox.h"
#include "GlobalsPasswords.h"
#include "GlobalsSpawn.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "ProgramHooks.h"
#include "GlobalsAccessVersions.h"
