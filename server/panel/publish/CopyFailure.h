#pragma once
// Why a copy or move run stopped, for the caller that must not go on as if
// every file had arrived: the error as the central handler received it, and
// the entry the run stopped at. For a failure of the expansion the source is
// the path being expanded; both paths are empty when the run stopped before
// it reached any entry (lists of different counts). The destination is empty
// for a folder removal.

#include <string>

#include "ErrorRecord.h"

struct CopyFailure {
    ErrorRecord Error;
    std::string SourcePath;
    std::string DestinationPath;
};
