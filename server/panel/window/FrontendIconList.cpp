/*
 * Maps icon file names to image numbers of the grid, searching the remembered files before reading
 * one. Reset clears both sides together, because remembered numbers point into the grid's image
 * list.
 */
#include "FrontendIconList.h"

#include <QIcon>
#include <QPixmap>

#include "GridControl.h"
#include "IconFile.h"
#include "UtilText.h"

void FrontendIconList::Reset() {
    m_files.clear();
    std::vector<QIcon> kept;
    // Copied before Images replaces the list this pointer came from.
    if (const QIcon* first = m_grid.Image(DefaultImage)) kept.push_back(*first);
    if (m_grid.ImageCount() > 1) m_grid.Images(std::move(kept));
}

int32_t FrontendIconList::IconIndex(const std::string& filename) {
    if (filename.empty()) return DefaultImage;
    const std::string lowerName = Util::LCase(filename);
    for (const File& file : m_files)
        if (file.lowerName == lowerName) return file.image;
    const QImage image = IconFile::Read(filename, QSize(IconPixels, IconPixels));
    if (image.isNull()) return DefaultImage;
    const int32_t number = m_grid.AddImage(QIcon(QPixmap::fromImage(image)));
    m_files.push_back({lowerName, number});
    return number;
}
