#pragma once
// The Util module: one namespace spread over topic headers.
#include "GlobalsErrors.h"
#include "UtilCommandLine.h"
#include "UtilMinMax.h"
#include "UtilPaths.h"
