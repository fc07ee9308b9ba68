#pragma once
// One disk of the server's machine: an ext4 file system on a loop device
// over a file of the run, mounted at a folder of the machine's root. It
// loses what was not flushed when its power is cut: the kernel offers
// neither dm-flakey nor dm-log-writes here (no device mapper), but ext4's
// shutdown without a log flush stops the disk at that instant, and a long
// journal commit interval (the file system's own flush) leaves the work of
// the last minutes in memory only, as a disk's cache holds it, unless a
// program flushed it (fsync). The disk comes back on a new loop device over
// the same file: the journal replays, the cache's contents are gone.
//
// It can also be filled to its last byte, or turned read-only: a read-only
// mount of the disk is put over its folder, so that every file opened from
// then on is refused writing (EROFS); the kernel refuses to remount the disk
// itself read-only while a program holds a file of it open for writing, and
// those files stay writable.

#include <string>

class SoakVolume {
public:
    SoakVolume(std::string backingFile, std::string folder);
    ~SoakVolume();
    SoakVolume(const SoakVolume&) = delete;
    SoakVolume& operator=(const SoakVolume&) = delete;

    // The file made and formatted, the disk mounted; false with why set.
    bool Make(const std::string& size, std::string& why);
    const std::string& Folder() const { return m_folder; }

    // Fills the disk to its last byte (a file of its own), or frees it.
    void Fill();
    void Free();
    // True while the file system has no block left.
    bool Full() const;

    // The power cut: the disk stops where it is (nothing more reaches it).
    // Programs that still hold its files get errors until they let go.
    bool CutPower();
    // The disk mounted again from its file (the journal replayed).
    bool PowerBack(std::string& why);

    bool SetReadOnly(bool readOnly);
    bool ReadOnly() const { return m_readOnly; }
    // True when a file made on the disk now is refused (EROFS).
    bool RefusesWriting() const;

private:
    bool Mount(std::string& why);

    std::string m_file, m_folder;
    bool m_mounted = false, m_readOnly = false;
};
