#pragma once
// The Globals module: one namespace spread over topic headers.
#include "GlobalsChecksum.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
