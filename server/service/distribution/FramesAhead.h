#pragma once
// Frames made ahead of the push. When the control panel says a frontend
// changed (a publish among others), the transfer cache makes the files of the
// version the workstations are to get: each compressed, and each as a patch
// from the same file of the newest usable version before it (the one most
// workstations hold), on the cache's worker threads. The first workstations
// to ask then find them made; the panel and the service's loop wait for none
// of it. What is made already is not made again; files without a recorded
// digest, and frontends with no usable version, make nothing.

#include <cstdint>
#include <vector>

#include "TransferCache.h"

namespace FramesAhead {
// What the cache is asked to make for the frontend (empty when nothing).
std::vector<TransferCache::Want> WantsOf(int32_t FrontendID);
// Asks the cache for them. Errors go to the caller.
void Prepare(int32_t FrontendID);
}  // namespace FramesAhead
