/*
 * Moves items to the desktop's trash and back, in two ways. MoveToTrash leaves the move and its
 * record to Qt and checks where the item ended up. ReservePlace chooses a folder and a free name
 * and writes the record, but leaves moving the item to the caller, who gives the place up with
 * ReleasePlace if the move does not happen. RestoreFromTrash undoes either way, as both use the
 * same layout of a files and an info folder.
 */
#include "DesktopTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "UtilPaths.h"

namespace fs = std::filesystem;

namespace DesktopTrash {
namespace {
dev_t DeviceOf(const std::string& path) {
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link is judged by the volume it lies on, not by
    // that of its target.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_dev : static_cast<dev_t>(-1);
}

// The trash folder for an item (with its files/ and info/ made): the user's
// own when it lies on the item's volume, else the volume's top one.
std::string TrashFolderFor(const std::string& item) {
    const std::string dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    std::string trash;
    if (!dataHome.empty() && DeviceOf(dataHome) == DeviceOf(item)) {
        trash = dataHome + "/Trash/";
    } else {
        const std::string top = Util::GetPathVolume(item);
        if (top.empty()) return {};
        // The user id in the name gives each user a separate trash on a shared volume.
        trash = top + ".Trash-" + std::to_string(::getuid()) + "/";
    }
    std::error_code error;
    fs::create_directories(trash + "files", error);
    fs::create_directories(trash + "info", error);
    ::chmod(trash.c_str(), 0700);
    // Errors while making the folders are not looked at one by one; what counts is that both exist
    // now, whether new or from before.
    return fs::is_directory(trash + "files") && fs::is_directory(trash + "info") ? trash : std::string();
}

std::string TrashInfoText(const std::string& item) {
    // The slashes stay readable and other special characters are encoded: "/home/a b" is recorded
    // as "/home/a%20b".
    const QString path = QUrl::toPercentEncoding(QString::fromStdString(item), "/");
    return "[Trash Info]\nPath=" + path.toStdString() + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString("yyyy-MM-ddThh:mm:ss").toStdString() + "\n";
}

// The record at info/<name>.trashinfo, made exclusively: false when the name is taken.
bool TakeName(const std::string& trash, const std::string& name, const std::string& text) {
    const std::string info = trash + "info/" + name + ".trashinfo";
    // O_EXCL makes the check for the name and its creation one step, so two processes cannot both
    // take the same name.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // An incomplete record is removed again, so that it does not keep the name occupied.
    if (!written) ::unlink(info.c_str());
    return written;
}
}  // namespace

std::string ReservePlace(const std::string& item) {
    const std::string trash = TrashFolderFor(item);
    if (trash.empty()) return {};
    const std::string base = fs::path(item).filename().string();
    const std::string text = TrashInfoText(item);
    // The first try is the item's own name, then a number is added: "a.txt", "a.txt.2", "a.txt.3",
    // up to 9999.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::error_code error;
        // An item may lie in files without a record, so a free record name alone is not enough.
        // symlink_status does not follow links, so a link with a missing target still counts as
        // taken.
        if (fs::exists(fs::symlink_status(trash + "files/" + name, error))) continue;
        if (TakeName(trash, name, text)) return trash + "files/" + name;
        // Another number helps only against a name already taken; a different failure, such as a
        // folder that cannot be written, would come back for each name.
        if (errno != EEXIST) return {};
    }
    return {};
}

void ReleasePlace(const std::string& inTrash) {
    const fs::path files = fs::path(inTrash).parent_path();
    std::error_code error;
    // The record's path follows from the item's: files/a.txt belongs to info/a.txt.trashinfo
    // beside it. A record that is already gone is no error.
    fs::remove(files.parent_path() / "info" / (fs::path(inTrash).filename().string() + ".trashinfo"), error);
}

std::string MoveToTrash(const std::string& item)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty()) QDir().mkpath(dataHome + "/Trash");
    QString inTrash;
    if (!QFile::moveToTrash(QString::fromStdString(item), &inTrash)) return {};
    // Only an absolute path counts as a successful move.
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
    // The record goes after the rename has worked, so an item that could not be moved back stays
    // in the trash together with its record.
    ReleasePlace(inTrash);
    return true;
}

}  // namespace DesktopTrash
