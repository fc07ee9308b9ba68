/*
 * Shows a frontend's files as a list with check marks, either for choosing among the files of a
 * folder or as a fixed display. InitEdit and InitReadOnly each fill m_Files with the parallel
 * vectors m_InitialChecks and m_Required, then call LoadRows and tick the rows. The list gets
 * names, icons and the right to change a row through callbacks that index these vectors, so they
 * must be complete before the rows are loaded. SelectedFiles reads the ticks back from the list.
 */
#include "ServerMainFrontendFiles.h"

#include <QVBoxLayout>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "GlobalsErrors.h"
#include "LongVectorList.h"
#include "Util.h"

ServerMainFrontendFiles::ServerMainFrontendFiles(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lstList = new LongVectorList(this);
    lstList->setObjectName("lstList");
    lstList->IconType(FileIcon);
    layout->addWidget(lstList);
    setFocusProxy(lstList);
    // The callbacks capture this, which is sound because the list is a child of this widget and is
    // destroyed with it.
    lstList->CanModify = [this](int32_t row, bool& allowed) { lstList_CanModify(row, allowed); };
    lstList->LookupName = [this](int32_t row, int32_t, std::string& name) { lstList_LookupName(row, name); };
    lstList->LookupIcon = [this](int32_t row, int32_t, int32_t& icon) { lstList_LookupIcon(row, icon); };
    connect(lstList, &LongVectorList::KeyDown, this, &ServerMainFrontendFiles::KeyDown);
    connect(lstList, &LongVectorList::MoveFocus, this, &ServerMainFrontendFiles::MoveFocus);
}

// Adds the files below BaseDir to m_Files with names relative to it. A folder's own files come
// first in sorted order, then each subfolder in turn, so "z.txt" at the top precedes the files of
// a folder "a". A folder that cannot be opened adds nothing.
void ServerMainFrontendFiles::EnumFiles(const std::string& BaseDir, const std::string& SubDir) {
    const std::string folder = Util::AddBackslash(BaseDir) + Util::AddBackslash(SubDir);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    StringVector files, folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat does not follow links, so a link is neither file nor folder below and is left out;
        // a link to a parent folder therefore cannot make the recursion endless.
        if (::lstat((folder + name).c_str(), &st) != 0) continue;
        const std::string relative = Util::AddBackslash(SubDir) + name;
        if (S_ISDIR(st.st_mode))
            folders.Add(relative);
        else if (S_ISREG(st.st_mode))
            files.Add(relative);
    }
    files.Sort(CompareMode::Text);
    folders.Sort(CompareMode::Text);
    for (int32_t i = 0; i < files.Count(); ++i) m_Files.Add(files[i]);
    for (int32_t i = 0; i < folders.Count(); ++i) EnumFiles(BaseDir, folders[i]);
}

void ServerMainFrontendFiles::InitEdit(const std::string& strDir, const StringVector& vecSelectedFiles,
                                       const StringVector& vecRequiredFiles) {
    try {
        lstList->DisabledMode(false);
        m_Files = StringVector();
        if (!strDir.empty()) EnumFiles(strDir, "");
        m_InitialChecks = LongVector();
        m_Required = LongVector();
        for (int32_t i = 0; i < m_Files.Count(); ++i) {
            // Required includes selected: such a file is ticked even when vecSelectedFiles does
            // not name it. Selected names that are not on the disk get no row.
            const bool required = vecRequiredFiles.Contains(m_Files[i], CompareMode::Text);
            const bool selected = required || vecSelectedFiles.Contains(m_Files[i], CompareMode::Text);
            m_InitialChecks.Add(selected ? 1 : 0);
            m_Required.Add(required ? 1 : 0);
        }
        // Set before the rows are loaded, since lstList_CanModify reads it and an earlier
        // InitReadOnly may have left it true.
        m_ReadOnly = false;
        LoadRows();
        for (int32_t i = 0; i < m_Files.Count(); ++i) {
            if (m_InitialChecks[i] == 0) continue;
            lstList->ItemChecked(i, true);
            // A required file stays ticked because its row is disabled and lstList_CanModify
            // refuses the change as well.
            if (m_Required[i] != 0) lstList->ItemEnabled(i, false);
        }
    } catch (...) {
        Globals::HandleError("ServerMainFrontendFiles.InitEdit");
    }
}

void ServerMainFrontendFiles::InitReadOnly(const StringVector& vecSelectedFiles,
                                           const StringVector& vecRequiredFiles) {
    try {
        lstList->DisabledMode(true);
        m_Files = StringVector();
        // The rows come from the two lists alone and no folder is read, so files that are missing
        // on the disk are shown too.
        for (int32_t i = 0; i < vecSelectedFiles.Count(); ++i)
            m_Files.Add(vecSelectedFiles[i], false, CompareMode::Text);
        for (int32_t i = 0; i < vecRequiredFiles.Count(); ++i)
            m_Files.Add(vecRequiredFiles[i], false, CompareMode::Text);
        m_Files.SortPaths(true);
        m_InitialChecks = LongVector();
        m_Required = LongVector();
        for (int32_t i = 0; i < m_Files.Count(); ++i) {
            m_InitialChecks.Add(1);
            m_Required.Add(vecRequiredFiles.Contains(m_Files[i], CompareMode::Binary) ? 1 : 0);
        }
        m_ReadOnly = true;
        LoadRows();
        // Every row is ticked, as each file listed here is either selected or required.
        for (int32_t i = 0; i < m_Files.Count(); ++i) lstList->ItemChecked(i, true);
    } catch (...) {
        Globals::HandleError("ServerMainFrontendFiles.InitReadOnly");
    }
}

// The list's identifiers are the row numbers, so that its answers can be
// looked up in m_Files.
void ServerMainFrontendFiles::LoadRows() {
    // Three files give the identifiers 0, 1 and 2.
    LongVector rows;
    for (int32_t i = 0; i < m_Files.Count(); ++i) rows.Add(i);
    lstList->Load(rows);
}

StringVector ServerMainFrontendFiles::SelectedFiles() const {
    StringVector selected;
    try {
        // Bounded by both counts, so that rows not loaded are not asked for. Required files are
        // ticked by InitEdit and so are part of the answer.
        for (int32_t i = 0; i < m_Files.Count() && i < lstList->ItemCount(); ++i)
            if (lstList->ItemChecked(i)) selected.Add(m_Files[i]);
    } catch (...) {
        Globals::HandleError("ServerMainFrontendFiles.SelectedFiles");
        // After an error the caller gets an empty list, not the part collected so far.
        return StringVector();
    }
    return selected;
}

void ServerMainFrontendFiles::lstList_CanModify(int32_t row, bool& allowed) const {
    // Only ever withdraws the permission; otherwise allowed keeps the value the list passed in.
    if (m_ReadOnly || (row >= 0 && row < m_Required.Count() && m_Required[row] != 0)) allowed = false;
}

void ServerMainFrontendFiles::lstList_LookupName(int32_t row, std::string& name) const {
    // A row outside m_Files leaves the name as it was.
    if (row >= 0 && row < m_Files.Count()) name = m_Files[row];
}

void ServerMainFrontendFiles::lstList_LookupIcon(int32_t row, int32_t& icon) const {
    // Rows that are not required keep the icon passed in.
    if (row >= 0 && row < m_Required.Count() && m_Required[row] != 0) icon = RequiredIcon;
}
