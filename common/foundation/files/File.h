#pragma once
// One open file of any size: 64-bit positions and lengths, reads and writes of
// byte arrays and byte strings, the end-of-file test, and the size of a named
// file. Owns its descriptor and closes it when reset or destroyed.
//
// Every failure is raised to the caller (QAVError) with the source "File."
// and the member's name, after the Error callback has had the chance to
// handle it. A failed system call is reported with the number 0x80040000 and
// "API Error " + the Windows error code + ": " + its text.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class File {
public:
    // The Windows values that callers pass to OpenFile.
    static constexpr uint32_t GenericRead = 0x80000000u;
    static constexpr uint32_t GenericWrite = 0x40000000u;
    static constexpr int32_t ShareRead = 1, ShareWrite = 2;
    static constexpr int32_t CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4,
                             TruncateExisting = 5;
    static constexpr int32_t ApiErrorNumber = static_cast<int32_t>(0x80040000);
    static constexpr int32_t ShortWriteNumber = static_cast<int32_t>(0x80040001);

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Called before a failure is raised; setting isHandled to true keeps it
    // from reaching the caller.
    std::function<void(bool& isHandled, int32_t number, const std::string& source, const std::string& description)>
        Error;

    int32_t Handle() const { return m_fd; }
    void Reset();
    bool FileOpen() const { return m_fd != -1; }
    int64_t Position();
    void SetPosition(int64_t position, int32_t positionMode = 0);
    void Position(int64_t newValue);
    int64_t Length();
    void Length(int64_t newValue);
    // Sharing is not enforced on Linux (no mandatory locks): sharingMode is accepted and ignored.
    void OpenFile(const std::string& filename, uint32_t accessMode, int32_t sharingMode, int32_t createMode);
    // Opens an existing file for reading without following a symbolic link
    // and without waiting on a FIFO or device; anything but a regular file
    // is refused (source "OpenFile").
    void OpenRegularFileForReading(const std::string& filename);
    // Takes fd (open for reading) as the file, as OpenRegularFileForReading
    // would have opened it; name is for the error of a file that is not regular.
    void AdoptRegularFile(int fd, const std::string& name);
    // Reads straight into strBuffer, which holds the bytes read afterwards
    // (its room is reused: a caller reading block after block into the same
    // string allocates nothing after the first block).
    int32_t ReadString(std::string& strBuffer, int32_t bytesToRead);
    int32_t ReadData(std::vector<uint8_t>& buff, int32_t bytesToRead);
    void WriteString(const std::string& strData);
    void WriteData(const std::vector<uint8_t>& buff);
    // The end-of-file test (EOF is a macro of the C library, hence the name).
    bool IsEOF();
    int64_t FileLen(const std::string& filename);

private:
    void CheckOpen(const std::string& member);
    // Reads up to bytesToRead bytes straight into buff (a vector of bytes or
    // a string), which holds what was read afterwards, also when a failure
    // is raised (source "ReadData").
    template <class Buffer>
    int32_t ReadInto(Buffer& buff, int32_t bytesToRead);
    void Fail(int32_t number, const std::string& source, const std::string& description);
    void FailApi(const std::string& source, int err);
    void WriteBytes(const char* data, size_t size);

    int m_fd = -1;
};
