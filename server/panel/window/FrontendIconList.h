#pragma once
// The icons of the frontends list. Image 1 of the grid is its default
// frontend icon; each icon file named by a frontend is read once, at 16 x 16,
// and added after it, so that a thousand rows naming ten files hold ten
// pictures. Names are compared ignoring letter case: the same file named in
// two ways gives one image. A file that cannot be read shows the default and
// is not remembered, so it is tried again the next time a row asks for it.

#include <cstdint>
#include <string>
#include <vector>

class GridControl;

class FrontendIconList {
public:
    static constexpr int32_t DefaultImage = 1;
    static constexpr int IconPixels = 16;

    explicit FrontendIconList(GridControl& grid) : m_grid(grid) {}

    // Forgets every file and removes every image of the grid but the first.
    void Reset();
    // The grid's image number for the icon file; DefaultImage for "" and for a
    // file that cannot be read.
    int32_t IconIndex(const std::string& filename);
    // Files read and kept since the last Reset.
    size_t FileCount() const { return m_files.size(); }

private:
    GridControl& m_grid;
    struct File {
        std::string lowerName;
        int32_t image;
    };
    std::vector<File> m_files;
};
