#pragma once
// The modal dialog through which the control panel copies or moves files
// while it shows progress: the copy or move animation, the name of the file
// being processed, the short names of its source and destination folders, a
// bar in per cent and an estimate of the time remaining. It has no buttons
// and no close box; it closes itself when the run ends, and nothing closes it
// while the run lasts.
//
// Each entry point returns when the dialog has closed and answers whether
// the whole run completed; on false, Failure() says what failed and at which
// entry (the failure has gone to the central error handler as well). While
// the run lasts the hosting window is told that a sensitive operation runs
// (CopyFilesHost).
//
// Owns its run (CopyFilesRun) and its animation.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "CopiedFile.h"
#include "CopyFailure.h"
#include "CopyFilesRun.h"

class QLabel;
class QProgressBar;
class QWidget;
class StringVector;
class cAnimControl;

class frmCopyFiles : public QDialog {
    Q_OBJECT
public:
    explicit frmCopyFiles(QWidget* parent = nullptr);
    ~frmCopyFiles() override;

    // SourcePath (a file, a folder or a pattern) to DestDir.
    bool ShowModal_SingleSourceSingleDest(const std::string& SourcePath, const std::string& DestDir, bool Overwrite,
                                          bool MoveFiles);
    // A file source is copied to DestDir taken as the file's new path; a
    // folder's content goes directly under DestDir; a pattern's matches too.
    bool ShowModal_ManySourceSingleDest(const StringVector& SourcePaths, const std::string& DestDir, bool Overwrite,
                                        bool MoveFiles);
    // Each source to the full destination path at the same position; lists of
    // different counts are refused before anything is touched.
    bool ShowModal_ManySourceManyDest(const StringVector& SourcePaths, const StringVector& DestinationPaths,
                                      bool Overwrite, bool MoveFiles);

    const CopyFailure& Failure() const { return m_failure; }
    // The file entries the last run finished, with their digests when asked.
    const std::vector<CopiedFile>& CopiedFiles() const { return m_run.CopiedFiles(); }
    void SetTakeDigests(bool take) { m_run.SetTakeDigests(take); }
    void SetSourceFolder(const SourceAnchor& anchor) { m_run.SetSourceFolder(anchor); }
    // The run, for its seams (clock, file layer).
    CopyFilesRun& Run() { return m_run; }
    const cAnimControl* Animation() const { return m_Anim.get(); }

    // The innermost folder of the path's folder part: "34" for
    // "/repo/12/34/app.mdb", "12" for "/repo/12/", "" without a folder part.
    static std::string ShortDirName(const std::string& path);

    // Escape and the window's close do nothing while the run lasts.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    bool ShowRun(const std::string& procName, bool pumpFirst);
    void Form_Load();
    void Form_Activate();
    void DoCopy();
    void ShowEntry(const std::string& source, const std::string& destination);

    QWidget* picAnim = nullptr;
    QLabel* lblMessage1 = nullptr;
    QLabel* lblMessage2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lblRemaining = nullptr;
    std::unique_ptr<cAnimControl> m_Anim;

    CopyFilesRun m_run;
    CopyFailure m_failure;
    bool m_StartPending = false;
    bool m_Running = false;
    bool m_Completed = false;
};
