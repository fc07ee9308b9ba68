#pragma once
// The Util module: one namespace spread over topic headers.
// It sits at the top of the foundation, above its rooms, for callers outside
// the foundation; the rooms include the topic headers they need instead, so
// that no room reaches the rooms above it through this one.
#include "GlobalsErrors.h"
#include "UtilCommandLine.h"
#include "UtilCrypt.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilMinMax.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilPorts.h"
#include "UtilRandom.h"
#include "UtilSQL.h"
#include "UtilSecure.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
