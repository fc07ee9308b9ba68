#pragma once
// The Util module: one namespace spread over topic headers.
#include "GlobalsErrors.h"
#include "UtilCommandLine.h"
#include "UtilCrypt.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilRandom.h"
#include "UtilSQL.h"
#include "UtilText.h"
#include "UtilTime.h"
