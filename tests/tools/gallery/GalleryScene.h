#pragma once
// One picture of the screenshot gallery: a named scene builds and shows a
// window (or several) and returns the top-level widget to photograph. Each
// file of this folder registers its scenes with TESSALY_GALLERY_SCENE, so a
// new window joins the gallery by adding a file.

#include <functional>
#include <string>
#include <vector>

class QWidget;

struct GalleryScene {
    std::string name;  // the PNG's file name, without ".png"
    std::function<QWidget*()> show;
};

std::vector<GalleryScene>& GalleryScenes();

struct GallerySceneRegistration {
    GallerySceneRegistration(std::string name, std::function<QWidget*()> show)
    {
        GalleryScenes().push_back({std::move(name), std::move(show)});
    }
};

#define TESSALY_GALLERY_CONCAT2(a, b) a##b
#define TESSALY_GALLERY_CONCAT(a, b) TESSALY_GALLERY_CONCAT2(a, b)
// TESSALY_GALLERY_SCENE("name", [] { ...; return widget; });
#define TESSALY_GALLERY_SCENE(name, ...) \
    static GallerySceneRegistration TESSALY_GALLERY_CONCAT(gallery_scene_, __LINE__)(name, __VA_ARGS__)
