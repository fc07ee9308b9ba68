#pragma once
// One file operation (move, copy, delete or rename) on a list of sources and
// an optional list of destinations, with confirmations as message boxes and a
// progress dialog, reporting whether everything was done.
//
// A source may end in a wildcard name ("dir/*": everything in dir, hidden
// names included). Nothing follows a symbolic link: a link is deleted, moved
// or copied as the link it is. With AllowUndo a delete moves the items to the
// desktop's trash; an item the trash cannot take stays where it is and the
// operation returns false. The lists survive an operation.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QProgressDialog;
class QWidget;

class CSHFileOp {
public:
    static constexpr int32_t FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4;
    static constexpr int32_t FOF_MULTIDESTFILES = 0x01, FOF_SILENT = 0x04, FOF_RENAMEONCOLLISION = 0x08,
                             FOF_NOCONFIRMATION = 0x10, FOF_ALLOWUNDO = 0x40, FOF_FILESONLY = 0x80,
                             FOF_SIMPLEPROGRESS = 0x100, FOF_NOCONFIRMMKDIR = 0x200;
    // 0x80040000 + 1000: an operation without sources.
    static constexpr int32_t ErrNoSourceFiles = static_cast<int32_t>(0x800403E8);

    bool AllowUndo = false;
    bool ConfirmMakeDir = true;
    bool ConfirmOperation = true;
    std::string CustomText;
    bool IncludeDirectories = true;
    QWidget* ParentWnd = nullptr;
    bool RenameOnCollision = false;
    bool SilentMode = false;

    bool MoveFiles() { return DoOperation(FO_MOVE); }
    bool CopyFiles() { return DoOperation(FO_COPY); }
    bool DeleteFiles() { return DoOperation(FO_DELETE); }
    bool RenameFiles() { return DoOperation(FO_RENAME); }

    void ClearSourceFiles() { m_sources.clear(); }
    void AddSourceFile(const std::string& fileName) { m_sources.push_back(fileName); }
    void ClearDestFiles() { m_destinations.clear(); }
    void AddDestFile(const std::string& fileName) { m_destinations.push_back(fileName); }

    // The operation's flags as the options and lists give them.
    int32_t Flags() const;

private:
    // One item to act on and, except for a delete, where it goes.
    struct Step {
        std::filesystem::path source;
        std::filesystem::path target;
    };
    bool DoOperation(int32_t operation);
    std::vector<Step> PlanSteps(int32_t operation, int32_t flags, bool& ok) const;
    bool Confirm(int32_t operation, const std::vector<Step>& steps, int32_t flags) const;
    // False when the user cancelled; failed tells an item that could not be done.
    bool RunStep(int32_t operation, const Step& step, int32_t flags, bool& failed);
    void ReportFailure(const std::string& what, const std::filesystem::path& item, const std::string& reason) const;

    std::vector<std::string> m_sources;
    std::vector<std::string> m_destinations;
};
