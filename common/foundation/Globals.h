#pragma once
// The Globals module: one namespace spread over topic headers.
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
