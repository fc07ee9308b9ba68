/*
 * Reads, writes, sizes and positions one file through the POSIX descriptor m_fd, where -1 means
 * closed. The opening methods call Reset first, so an object holds at most one descriptor, and the
 * destructor closes it. Failures run through Fail, which offers them to the Error callback and
 * raises an exception unless the callback marks them handled. A failing method may therefore
 * either throw or carry on, which is why descriptors and buffers are put in order before the
 * report.
 */
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "ShellProcess.h"

namespace {
std::string RuntimeErrorText(int32_t number) {
    switch (number) {
        case 53: return "File not found";
        case 54: return "Bad file mode";
        case 5: return "Invalid procedure call or argument";
        default: return "Application-defined or object-defined error";
    }
}
}  // namespace

File::~File() { Reset(); }

void File::Reset() {
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
}

void File::Fail(int32_t number, const std::string& source, const std::string& description) {
    // A source without a dot is taken as a member name: "Length" becomes "File.Length", while
    // "Log.Write" stays as it is.
    const std::string fullSource = source.find('.') == std::string::npos ? "File." + source : source;
    const std::string text = description.empty() ? RuntimeErrorText(number) : description;
    bool isHandled = false;
    // The callback can set isHandled through the reference. Fail then returns, and the code after
    // the call runs.
    if (Error) Error(isHandled, number, fullSource, text);
    if (!isHandled) RaiseError(number, fullSource, text);
}

void File::FailApi(const std::string& source, int err) {
    // The errno value is translated first, so the code and text in the message follow Windows
    // numbering; the error's own number is ApiErrorNumber whatever the cause.
    const int32_t code = ShellProcess::WindowsErrorFromErrno(err);
    Fail(ApiErrorNumber, source, "API Error " + std::to_string(code) + ": " + Win32::GetErrorString(code));
}

void File::CheckOpen(const std::string& member) {
    if (m_fd == -1) Fail(54, member, {});
}

int64_t File::Position() {
    CheckOpen("Position");
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) FailApi("Position", errno);
    return position;
}

void File::Position(int64_t newValue) {
    CheckOpen("Position");
    if (::lseek(m_fd, static_cast<off_t>(newValue), SEEK_SET) < 0) FailApi("Position", errno);
}

void File::SetPosition(int64_t position, int32_t positionMode) {
    CheckOpen("SetPosition");
    // Mode 0 counts from the start, 1 from the current position and 2 from the end, so
    // SetPosition(-10, 2) lands ten bytes before the end. Other modes are turned away below before
    // any seek.
    const int whence = positionMode == 1 ? SEEK_CUR : positionMode == 2 ? SEEK_END : SEEK_SET;
    if (positionMode < 0 || positionMode > 2) {
        FailApi("SetPosition", EINVAL);
        return;
    }
    if (::lseek(m_fd, static_cast<off_t>(position), whence) < 0) FailApi("SetPosition", errno);
}

int64_t File::Length() {
    CheckOpen("Length");
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) FailApi("Length", errno);
    return info.st_size;
}

void File::Length(int64_t newValue) {
    // A length beyond the present end extends the file with zero bytes, as ftruncate does.
    CheckOpen("Length");
    // The position stays where it was, even beyond a new, shorter end.
    if (::ftruncate(m_fd, static_cast<off_t>(newValue)) != 0) FailApi("Length", errno);
}

void File::OpenFile(const std::string& filename, uint32_t accessMode, int32_t /*sharingMode*/, int32_t createMode) {
    // The file held before is closed even when this opening fails, which leaves the object closed.
    Reset();
    int flags = O_CLOEXEC;
    const bool read = (accessMode & GenericRead) != 0;
    const bool write = (accessMode & GenericWrite) != 0;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (createMode) {
        case CreateNew: flags |= O_CREAT | O_EXCL; break;
        case CreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case OpenExisting: break;
        case OpenAlways: flags |= O_CREAT; break;
        case TruncateExisting: flags |= O_TRUNC; break;
        default: FailApi("OpenFile", EINVAL); return;
    }
    const int fd = ::open(filename.c_str(), flags, 0666);
    if (fd < 0) {
        FailApi("OpenFile", errno);
        return;
    }
    struct stat info {};
    // The system lets a directory be opened for reading, so it is ruled out here. The descriptor
    // is closed before FailApi, which may throw, and m_fd takes it only after the check.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        FailApi("OpenFile", EACCES);
        return;
    }
    m_fd = fd;
}

void File::OpenRegularFileForReading(const std::string& filename) {
    Reset();
    // O_NOFOLLOW refuses a symbolic link as the last name of the path, and O_NONBLOCK keeps the
    // open from waiting on a FIFO that has no writer.
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        FailApi("OpenFile", errno);
        return;
    }
    AdoptRegularFile(fd, filename);
}

// Takes over fd in either case: held on success, closed here on refusal. The caller must not close
// it afterwards.
void File::AdoptRegularFile(int fd, const std::string& name) {
    Reset();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        Fail(ApiErrorNumber, "OpenFile", "Not a regular file: " + name);
        return;
    }
    m_fd = fd;
}

template <class Buffer>
int32_t File::ReadInto(Buffer& buff, int32_t bytesToRead) {
    CheckOpen("ReadData");
    if (bytesToRead < 1) {
        Util::ErrAssert(false, "Must read more than zero bytes");
        buff.clear();
        return 0;
    }
    // The buffer is sized for the whole request and cut to what arrived: asking for 100 bytes with
    // 30 left reads 30, then 0, and returns 30.
    buff.resize(static_cast<size_t>(bytesToRead));
    char* data = reinterpret_cast<char*>(buff.data());
    size_t done = 0;
    while (done < buff.size()) {
        const ssize_t n = ::read(m_fd, data + done, buff.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before other calls can change it, and the buffer is cut before
            // FailApi may throw, so the caller keeps the bytes read so far.
            const int err = errno;
            buff.resize(done);
            FailApi("ReadData", err);
            return static_cast<int32_t>(done);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    buff.resize(done);
    return static_cast<int32_t>(done);
}

int32_t File::ReadData(std::vector<uint8_t>& buff, int32_t bytesToRead) { return ReadInto(buff, bytesToRead); }

int32_t File::ReadString(std::string& strBuffer, int32_t bytesToRead) { return ReadInto(strBuffer, bytesToRead); }

void File::WriteBytes(const char* data, size_t size) {
    CheckOpen("WriteData");
    size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than offered, so the loop goes on from done until all are
        // written.
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FailApi("WriteData", errno);
            return;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    // Bytes are left here only after a write that returned 0; a write error has already left the
    // method.
    if (done < size) {
        Fail(ShortWriteNumber, "WriteData",
             "WriteData called with " + std::to_string(size) + " bytes.  Only " + std::to_string(done) +
                 " bytes were written.");
    }
}

void File::WriteData(const std::vector<uint8_t>& buff) {
    WriteBytes(reinterpret_cast<const char*>(buff.data()), buff.size());
}

void File::WriteString(const std::string& strData) { WriteBytes(strData.data(), strData.size()); }

bool File::IsEOF() {
    CheckOpen("EOF");
    // The position can lie beyond the end after the file was shortened, hence >= rather than ==.
    // An empty file is at its end at once.
    return Position() >= Length();
}

int64_t File::FileLen(const std::string& filename) {
    struct stat info {};
    if (::stat(filename.c_str(), &info) != 0) {
        FailApi("FileLen", errno);
        return 0;
    }
    // A directory is reported as "File not found", since its size is no file length.
    if (S_ISDIR(info.st_mode)) {
        Fail(53, "FileLen", {});
        return 0;
    }
    return info.st_size;
}
