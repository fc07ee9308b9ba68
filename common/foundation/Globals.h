#pragma once
// The Globals module: one namespace spread over topic headers.
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "GlobalsPasswords.h"
#include "ProgramHooks.h"
