#pragma once
// One trapped error, and the exception that carries it through C++ frames.
//
// Procedures raise errors with RaiseError(); the trap at a procedure's boundary
// catches them and hands them to the central handler (GlobalsErrors.h). No
// exception crosses the event loop: every handler that the loop calls traps.

#include <cstdint>
#include <exception>
#include <string>

struct ErrorRecord {
    int32_t Number = 0;
    std::string Source;
    std::string Description;
    std::string HelpFile;
    int32_t HelpContext = 0;
    int32_t Line = 0;
};

class QAVError : public std::exception {
public:
    explicit QAVError(ErrorRecord record);
    const ErrorRecord& Record() const noexcept { return m_record; }
    const char* what() const noexcept override { return m_record.Description.c_str(); }

private:
    ErrorRecord m_record;
};

// The system's own error numbers.
namespace ErrNum {
constexpr int32_t UnknownAccessVersion = static_cast<int32_t>(0x800427DC);
constexpr int32_t UnknownDatabaseVersion = static_cast<int32_t>(0x800427DD);
constexpr int32_t TemplateMissing = static_cast<int32_t>(0x800427DF);
constexpr int32_t APIError = static_cast<int32_t>(0x800427E0);
constexpr int32_t AssertFailed = static_cast<int32_t>(0x800427E1);
constexpr int32_t RepositoryFileMissing = static_cast<int32_t>(0x800427E3);
constexpr int32_t RepositoryFileExists = static_cast<int32_t>(0x800427E4);
constexpr int32_t NoTablesInDatabase = static_cast<int32_t>(0x800427E5);
}  // namespace ErrNum

// Raises an error with the given number, source ("Module.Procedure") and text.
[[noreturn]] void RaiseError(int32_t number, const std::string& source, const std::string& description);
[[noreturn]] void RaiseError(const ErrorRecord& record);
