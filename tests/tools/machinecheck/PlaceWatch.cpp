/*
 * Marks folders in one fanotify group and turns the kernel's events into pairs of path and pid. An
 * event names its folder by a kernel handle, so m_folders leads from the handle to the path, the
 * filter for entry names and whether subfolders are watched. Start opens the group and fills that
 * map, and has to come before Take. Take reads until nothing waits and hands each event to
 * TakeEvent, which filters it and calls Watch again for folders made meanwhile.
 */
#include "PlaceWatch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {
constexpr uint64_t kChanges =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD;

// The kernel's handle of a file, as fanotify reports a folder: its type and bytes.
std::string HandleKey(int type, const unsigned char* bytes, unsigned int size) {
    // The raw bytes go in with their length, zeros included, so the key made when a folder is
    // watched equals the one made from an event about it.
    std::string key(reinterpret_cast<const char*>(&type), sizeof type);
    key.append(reinterpret_cast<const char*>(bytes), size);
    return key;
}

std::string HandleOf(const std::string& path) {
    // file_handle ends in an array without a size; the union gives it room for the longest handle.
    // handle_bytes holds that room going in and the true length coming out.
    union {
        file_handle handle;
        char room[sizeof(file_handle) + MAX_HANDLE_SZ];
    } buffer{};
    buffer.handle.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // Without flags a link at the end of the path is not followed. A folder that does not exist
    // gives "", which Watch takes as nothing to watch.
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), &buffer.handle, &mount, 0) != 0) return "";
    return HandleKey(buffer.handle.handle_type, buffer.handle.f_handle, buffer.handle.handle_bytes);
}

bool Everything(const std::string&) { return true; }

std::string LastName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
}  // namespace

PlaceWatch::~PlaceWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool PlaceWatch::Start(std::string& why) {
    // FAN_NONBLOCK lets Take read until nothing waits, and FAN_REPORT_DFID_NAME makes events carry
    // the folder's handle and the entry's name.
    m_fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE,
                           O_RDONLY | O_LARGEFILE);
    if (m_fd < 0) {
        why = std::string("fanotify: ") + std::strerror(errno);
        return false;
    }
    for (const auto& folder : m_places.OwnFolders()) {
        const std::string name = LastName(folder);
        // For a place /opt/a this marks /opt for the entry "a" alone, so its making is noticed
        // even when the next call finds no /opt/a to watch.
        Watch(FolderOf(folder), [name](const std::string& entry) { return entry == name; }, false);
        Watch(folder, Everything, true);
    }
    for (const auto& folder : m_places.NamedFolders()) Watch(folder, MachinePlaces::IsSystemName, true);
    Watch(m_places.TemporaryFolder(), MachinePlaces::IsTestTemporaryName, false);
    // One marked folder is enough to go on, as places may well be missing on a machine.
    if (m_folders.empty()) {
        why = "fanotify could watch none of the places";
        return false;
    }
    return true;
}

void PlaceWatch::Watch(const std::string& folder, const Wanted& names, bool subfolders) {
    const std::string handle = HandleOf(folder);
    if (handle.empty()) return;
    if (!m_folders.count(handle)) {
        if (::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kChanges, AT_FDCWD,
                            folder.c_str()) != 0)
            return;
        m_folders[handle] = Folder{folder, names, subfolders};
    } else if (!m_folders[handle].WatchesSubfolders && subfolders) {
        // The parent of one place can be another place (a test's root).
        m_folders[handle] = Folder{folder, names, subfolders};
    } else if (!m_folders[handle].WatchesSubfolders) {
        // Two places in one folder (/var/lib/access-tessaly and an earlier
        // installation's /var/lib/Access Tessaly): the entries of both.
        const Wanted first = m_folders[handle].Names;
        // The earlier filter is captured as a copy, because this assignment replaces the one it
        // came from.
        m_folders[handle].Names = [first, names](const std::string& entry) { return first(entry) || names(entry); };
    }
    if (!subfolders) return;
    std::error_code error;
    // The folder is marked before it is listed, so a subfolder made in between is in the listing
    // or comes as an event. Links are left out, which keeps the walk inside the tree.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_directory(error) && !entry.is_symlink(error)) Watch(entry.path().string(), names, true);
}

// Matches only the place itself, not paths below it.
bool PlaceWatch::IsOwnFolder(const std::string& path) const {
    for (const auto& folder : m_places.OwnFolders())
        if (folder == path) return true;
    return false;
}

std::vector<PlaceWatch::Change> PlaceWatch::Take() {
    std::vector<Change> changes;
    alignas(fanotify_event_metadata) char buffer[65536];
    for (;;) {
        // With nothing waiting the read fails at once, which ends the loop.
        const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
        if (size <= 0) break;
        // Events are 4-byte aligned in the buffer; each one's length is read as bytes.
        for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= static_cast<size_t>(size);) {
            uint32_t length = 0;
            std::memcpy(&length, buffer + at, sizeof length);
            // A length shorter than the metadata would keep the loop from moving on, and one past
            // the end would read beyond the data.
            if (length < sizeof(fanotify_event_metadata) || at + length > static_cast<size_t>(size)) break;
            TakeEvent(buffer + at, changes);
            at += length;
        }
    }
    return changes;
}

void PlaceWatch::TakeEvent(const char* bytes, std::vector<Change>& changes) {
    fanotify_event_metadata event{};
    std::memcpy(&event, bytes, sizeof event);
    if (event.fd >= 0) ::close(event.fd);
    // The overflow event tells of no folder; it only sets the flag that Lost reports.
    if (event.mask & FAN_Q_OVERFLOW) {
        m_lost = true;
        return;
    }
    // The information records lie behind the metadata, each with its own length, up to the event's
    // end.
    for (const char* at = bytes + event.metadata_len; at + sizeof(fanotify_event_info_header) <= bytes + event.event_len;) {
        const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
        if (header->len == 0) break;
        if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header->info_type == FAN_EVENT_INFO_TYPE_DFID) {
            const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(at);
            const auto* handle = reinterpret_cast<const file_handle*>(info->handle);
            const auto found = m_folders.find(HandleKey(handle->handle_type, handle->f_handle, handle->handle_bytes));
            if (found == m_folders.end()) break;
            // Copied, as Watch below may change m_folders while the path and filter are still in
            // use.
            const Folder folder = found->second;
            std::string name;
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
                name = reinterpret_cast<const char*>(handle->f_handle + handle->handle_bytes);
            // No name or "." means the folder itself changed, for example its rights; it is
            // reported under its own path without asking the filter.
            if (name.empty() || name == ".") {
                changes.push_back({folder.Path, event.pid});
                break;
            }
            if (!folder.Names(name)) break;
            const std::string path = folder.Path + "/" + name;
            changes.push_back({path, event.pid});
            // A place's folder made now is watched from now on (what was made
            // in it before the watch is found by the pictures).
            if ((event.mask & FAN_ONDIR) && (event.mask & (FAN_CREATE | FAN_MOVED_TO))) {
                // Inside a watched tree the new folder takes on the same filter. In a parent
                // watched for names only, just a place itself is followed, and then with
                // everything in it.
                if (folder.WatchesSubfolders) Watch(path, folder.Names, true);
                else if (IsOwnFolder(path)) Watch(path, Everything, true);
            }
            break;
        }
        at += header->len;
    }
}
