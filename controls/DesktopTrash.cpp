#include "DesktopTrash.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace DesktopTrash {

std::string MoveToTrash(const std::string& item)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty()) QDir().mkpath(dataHome + "/Trash");
    QString inTrash;
    if (!QFile::moveToTrash(QString::fromStdString(item), &inTrash)) return {};
    if (QDir::isAbsolutePath(inTrash)) return inTrash.toStdString();
    std::error_code ec;
    RestoreFromTrash(fs::absolute(inTrash.toStdString(), ec).string(), item);
    return {};
}

bool RestoreFromTrash(const std::string& inTrash, const std::string& original)
{
    std::error_code ec;
    fs::rename(inTrash, original, ec);
    if (ec) return false;
    const fs::path files = fs::path(inTrash).parent_path();
    fs::remove(files.parent_path() / "info" / (fs::path(inTrash).filename().string() + ".trashinfo"), ec);
    return true;
}

}  // namespace DesktopTrash
