#pragma once
// The files of a frontend version as a check list, hosted by the version
// dialog. Edit mode (a version not released yet) lists every regular file
// under the source folder, its subfolders included; the files named as
// selected or required start checked, required ones cannot be unchecked and
// show the database image. Read-only mode (a released version) lists only
// the version's files, all checked, on a grey list that cannot change.
//
// Names are relative to the source folder with "/" between folders. Per
// folder, its files (sorted without regard to case) come before its
// subfolders' contents, depth first. Only regular files are listed: a link
// is neither listed nor entered, nor is a FIFO, socket or device, which the
// release would refuse anyway.

#include <QWidget>

#include <cstdint>
#include <string>

#include "LongVector.h"
#include "StringVector.h"

class LongVectorList;

class ServerMainFrontendFiles : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t FileIcon = 4;
    static constexpr int32_t RequiredIcon = 5;

    explicit ServerMainFrontendFiles(QWidget* parent = nullptr);

    void InitReadOnly(const StringVector& vecSelectedFiles, const StringVector& vecRequiredFiles);
    void InitEdit(const std::string& strDir, const StringVector& vecSelectedFiles,
                  const StringVector& vecRequiredFiles);
    // The names of the checked rows, in row order.
    StringVector SelectedFiles() const;

    // The names listed, in row order.
    const StringVector& Files() const { return m_Files; }
    bool IsReadOnly() const { return m_ReadOnly; }
    LongVectorList* lstList = nullptr;

signals:
    void KeyDown(int KeyCode, int Shift);
    // Tab without Ctrl in the list: the host moves the focus (backwards with Shift).
    void MoveFocus(bool Backwards);

private:
    void EnumFiles(const std::string& BaseDir, const std::string& SubDir);
    void LoadRows();
    void lstList_CanModify(int32_t row, bool& allowed) const;
    void lstList_LookupName(int32_t row, std::string& name) const;
    void lstList_LookupIcon(int32_t row, int32_t& icon) const;

    StringVector m_Files;
    LongVector m_InitialChecks;
    LongVector m_Required;
    bool m_ReadOnly = false;
};
