#pragma once
// One deployment of a frontend version to a workstation, shared by every
// upload entry of its batch and handed back as each entry is processed.

#include <cstdint>
#include <string>

#include "QAVObject.h"
#include "StringVector.h"

class UploadEvent_FrontendUpload : public QAVObject {
public:
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    bool IsComplete = false;
    bool IsFail = false;
    bool IsFullUpload = false;  // every file goes; otherwise only the icon
    int32_t TotalFileCount = 0;
    StringVector vecFilenames;         // further files being sent, relative to the version folder
    std::string SourceFilenamePrefix;  // the version folder on the server
    std::string FrontendLocation;      // the template folder on the workstation
    int32_t DestinationLocation = 0;
    std::string CustomDestination;
    // How the files went, for the activity log: their bytes, the bytes on
    // the wire, and each way they went ("a patch from version 1.2", "compressed", "whole").
    int64_t FileBytes = 0;
    int64_t WireBytes = 0;
    StringVector Ways;
};
