#pragma once
// The Util module: one namespace spread over topic headers.
#include "GlobalsErrors.h"
#include "UtilCrypt.h"
#include "UtilPaths.h"
