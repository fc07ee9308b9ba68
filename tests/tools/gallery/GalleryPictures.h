#pragma once
// The pictures a run of the gallery program at galleryPath writes for every
// scene: one per scene name (scenes that share a name share their picture).
// For the tests that run the gallery somewhere and count what it drew.

#include <set>
#include <sstream>
#include <string>

#include "support/ChildProcess.h"

inline std::set<std::string> GalleryPictures(const std::string& galleryPath) {
    std::istringstream scenes(RunChild({galleryPath, "--list"}).Output);
    std::set<std::string> names;
    for (std::string name; std::getline(scenes, name);) names.insert(name + ".png");
    return names;
}
