/*
 * Runs a file copy or move on the GUI thread inside a modal dialog and turns the outcome into a
 * bool and a stored failure. A call loads its paths into m_run and enters ShowRun, which resets
 * the window and blocks in exec(). Showing the dialog queues Form_Activate through a zero timer,
 * and that calls DoCopy, where the work happens. While it works, m_run calls back to pump events
 * and update the labels and the bar. m_StartPending lets a run start once, and m_Running refuses
 * closing until the run is over; both must be set before exec().
 */
#include "frmCopyFiles.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "AnimationClips.h"
#include "CopyFilesHost.h"
#include "GlobalsErrors.h"
#include "PathParts.h"
#include "StringVector.h"
#include "UtilPaths.h"
#include "Win32System.h"
#include "cAnimControl.h"

namespace {
// The host is told of the run for exactly as long as it lasts, however it ends.
class SensitiveOperation {
public:
    SensitiveOperation() { CopyFilesHost::Tell(true); }
    ~SensitiveOperation() {
        try {
            // An exception leaving a destructor would end the program, so a failing call is
            // reported here instead.
            CopyFilesHost::Tell(false);
        } catch (...) {
            Globals::HandleError("frmCopyFiles.SensitiveOperationRunning");
        }
    }
    // A copy would tell the host the run had ended a second time.
    SensitiveOperation(const SensitiveOperation&) = delete;
    SensitiveOperation& operator=(const SensitiveOperation&) = delete;
};

// Keeps the order of the list, because sources and destinations are paired by position.
std::vector<std::string> ItemsOf(const StringVector& list) {
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(list.Count()));
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// A title without a close box. Window managers read "no function named" as
// "every function", so one harmless function is named: maximizing, which a
// window of fixed size does not offer.
frmCopyFiles::frmCopyFiles(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint) {
    // The controls must exist first: the callbacks below write to them through this.
    BuildControls();
    // The run occupies the GUI thread, so without this pump the window would not repaint. Pumping
    // also delivers Escape and close requests in mid-run, which is why reject and closeEvent check
    // m_Running.
    m_run.SetEventPump([] { QCoreApplication::processEvents(); });
    m_run.SetView({[this](const std::string& source, const std::string& destination) { ShowEntry(source, destination); },
                   [this](int32_t percent) { ProgressBar1->setValue(percent); },
                   [this](const std::string& text) { lblRemaining->setText(Text(text)); }});
}

// Defined here, where cAnimControl is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
frmCopyFiles::~frmCopyFiles() = default;

void frmCopyFiles::BuildControls() {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    picAnim = new QWidget(this);
    picAnim->setObjectName("picAnim");
    picAnim->setFixedSize(272, 60);
    layout->addWidget(picAnim);
    auto addLabel = [this, layout](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        // A long path must not widen the dialog while it runs.
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label);
        return label;
    };
    lblMessage1 = addLabel("lblMessage1");
    lblMessage2 = addLabel("lblMessage2");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    layout->addWidget(ProgressBar1);
    lblRemaining = addLabel("lblRemaining");
    // Comes last, since the height is taken from the layout with every control in it.
    setFixedSize(380, sizeHint().height());
}

bool frmCopyFiles::ShowModal_SingleSourceSingleDest(const std::string& SourcePath, const std::string& DestDir,
                                                    bool Overwrite, bool MoveFiles) {
    StringVector sources;
    sources.Add(SourcePath);
    return ShowModal_ManySourceSingleDest(sources, DestDir, Overwrite, MoveFiles);
}

bool frmCopyFiles::ShowModal_ManySourceSingleDest(const StringVector& SourcePaths, const std::string& DestDir,
                                                  bool Overwrite, bool MoveFiles) {
    m_run.LoadSingleDestination(ItemsOf(SourcePaths), DestDir, Overwrite, MoveFiles);
    return ShowRun("frmCopyFiles.ShowModal_ManySourceSingleDest", false);
}

bool frmCopyFiles::ShowModal_ManySourceManyDest(const StringVector& SourcePaths, const StringVector& DestinationPaths,
                                                bool Overwrite, bool MoveFiles) {
    if (!m_run.LoadManyDestinations(ItemsOf(SourcePaths), ItemsOf(DestinationPaths), Overwrite, MoveFiles)) {
        // ShowRun is not reached on this path, so the failure is copied here; no dialog appears
        // and the host is told nothing.
        m_failure = m_run.Failure();
        Globals::ReportError("frmCopyFiles.ShowModal_ManySourceManyDest", m_failure.Error);
        return false;
    }
    return ShowRun("frmCopyFiles.ShowModal_ManySourceManyDest", true);
}

bool frmCopyFiles::ShowRun(const std::string& procName, bool pumpFirst) {
    // Declared outside the try, so the host hears of the end only after the catch block has
    // handled its error.
    SensitiveOperation sensitive;
    m_failure = {};
    m_Completed = false;
    try {
        if (pumpFirst) QCoreApplication::processEvents();
        Form_Load();
        m_StartPending = true;
        m_Running = true;
        // Returns only after Form_Activate has unwound, so a failure that DoCopy stores after
        // done() is still in place before the caller looks.
        exec();
        m_Running = false;
        return m_Completed;
    } catch (...) {
        m_Running = false;
        m_StartPending = false;
        m_failure = {Globals::CaptureError(), {}, {}};
        hide();
        Globals::HandleError(procName);
        return false;
    }
}

void frmCopyFiles::Form_Load() {
    const bool moving = m_run.MoveFiles();
    setWindowTitle(moving ? "Moving..." : "Copying...");
    m_Anim = std::make_unique<cAnimControl>();
    m_Anim->SetOwner(picAnim);
    m_Anim->SetAutoPlay(true);
    m_Anim->SetTransparent(true);
    m_Anim->SetResourceFileName(Win32::SystemDirectory() + "shell32.dll");
    m_Anim->SetResourceId(moving ? AnimationClips::MoveClip : AnimationClips::CopyClip);
    ProgressBar1->setValue(0);
    lblMessage1->clear();
    lblRemaining->clear();
    lblMessage2->setText(moving ? "Preparing to move..." : "Preparing to copy...");
}

void frmCopyFiles::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The run starts once the dialog is on the screen and its loop runs.
    if (m_StartPending) QTimer::singleShot(0, this, &frmCopyFiles::Form_Activate);
}

void frmCopyFiles::Form_Activate() {
    try {
        QCoreApplication::processEvents();
        // Pumping events above may already have run another queued activation; the flag, cleared
        // before DoCopy, keeps the copy from starting twice.
        if (!m_StartPending) return;
        m_StartPending = false;
        DoCopy();
    } catch (...) {
        m_failure = {Globals::CaptureError(), {}, {}};
        m_Running = false;
        // Without this, exec() would go on waiting, as nothing else ends the dialog after an error
        // here.
        done(QDialog::Rejected);
        Globals::HandleError("frmCopyFiles.Form_Activate");
    }
}

void frmCopyFiles::DoCopy() {
    m_Completed = m_run.Run();
    // Cleared before done(), so that closing is no longer refused.
    m_Running = false;
    m_Anim->StopPlay();
    // The dialog goes before the failure is shown, so the error dialog stands alone.
    done(m_Completed ? QDialog::Accepted : QDialog::Rejected);
    if (!m_Completed) {
        m_failure = m_run.Failure();
        Globals::ReportError("frmCopyFiles.DoCopy", m_failure.Error);
    }
}

void frmCopyFiles::ShowEntry(const std::string& source, const std::string& destination) {
    lblMessage1->setText(Text(PathParts::NameOf(source)));
    lblMessage2->setText(Text("From '" + ShortDirName(source) + "' to '" + ShortDirName(destination) + "'"));
}

void frmCopyFiles::closeEvent(QCloseEvent* event) {
    if (m_Running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmCopyFiles::reject() {
    // Escape closes nothing while the run lasts; the run closes the dialog itself.
    if (m_Running) return;
    QDialog::reject();
}

std::string frmCopyFiles::ShortDirName(const std::string& path) {
    std::string folder = Util::AddBackslash(Util::GetDirectory(path));
    if (folder.empty()) return {};
    // Drops the trailing slash so that rfind meets the one before the last folder: "/repo/12/34/"
    // becomes "/repo/12/34", which gives "34". For the root folder "/" nothing is left, and the
    // result is empty.
    folder.pop_back();
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}
