/*
 * Shows an animated clip in a label that covers the owner widget and follows its size. SetOwner
 * builds the label; a source written earlier is only remembered, because OpenClip returns without
 * a label, and SetOwner then opens it. Later writes of a source close the old clip and open the
 * new one. During play the movie's own signals drive the counting of passes and the jumps back to
 * the start of the range.
 */
#include "cAnimControl.h"

#include <QEvent>
#include <QLabel>
#include <QMovie>

#include "AnimationClips.h"
#include "ErrorRecord.h"
#include "UtilPaths.h"
#include "UtilText.h"

namespace {

// The shell library in whose place the built-in clips stand.
bool NamesShellLibrary(const std::string& fileName)
{
    return Util::LCase(Util::GetFilename(fileName)) == "shell32.dll";
}

}  // namespace

cAnimControl::cAnimControl() = default;

cAnimControl::~cAnimControl() { DestroyAnimWindow(); }

void cAnimControl::Raise(int32_t number, const std::string& description) const
{
    RaiseError(number, Util::StripExtension(Util::GetFilename(Util::Self())) + ".cAnimControl", description);
}

void cAnimControl::SetOwner(QWidget* owner)
{
    // A null owner changes nothing: the present owner and its label stay.
    if (!owner) return;
    if (m_owner) m_owner->removeEventFilter(this);
    m_owner = owner;
    owner->installEventFilter(this);
    CreateAnimWindow();
    if (!m_window) Raise(45001, "Could not create Animation Control.");
    OpenClip();
}

void cAnimControl::CreateAnimWindow()
{
    DestroyAnimWindow();
    if (!m_owner) return;
    m_window = new QLabel(m_owner);
    m_window->setObjectName(QStringLiteral("cAnimControl"));
    m_window->setAlignment(m_centre ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    m_window->setAutoFillBackground(!m_transparent);
    FitToOwner();
    m_window->show();
}

void cAnimControl::DestroyAnimWindow()
{
    if (!m_window) return;
    // The label must let go of the movie before either is destroyed.
    CloseClip();
    m_window->hide();
    delete m_window.data();
}

void cAnimControl::FitToOwner()
{
    if (m_window && m_owner) m_window->setGeometry(m_owner->contentsRect());
}

void cAnimControl::OpenClip()
{
    if (!m_window) return;
    // A resource number takes precedence over a file name, which is why SetFilename sets it to 0.
    if (m_resourceId != 0) {
        // Only an empty library name or shell32.dll, in any folder and letter case, leads to the
        // built-in clips.
        if (!m_resourceFileName.empty() && !NamesShellLibrary(m_resourceFileName)) {
            Raise(45003, "Failed to load the resource library '" + m_resourceFileName + "'");
        }
        m_clipData = AnimationClips::Clip(m_resourceId);
        if (m_clipData.isEmpty()) {
            Raise(45002, "Failed to open the AVI from the resource " + std::to_string(m_resourceId));
        }
        // The buffer refers to m_clipData without copying it, and the movie reads from the buffer
        // while it plays, so both must outlive the movie.
        m_clipBuffer.setBuffer(&m_clipData);
        m_clipBuffer.open(QIODevice::ReadOnly);
        m_movie = std::make_unique<QMovie>(&m_clipBuffer);
    } else if (!m_filename.empty()) {
        m_movie = std::make_unique<QMovie>(QString::fromStdString(m_filename));
        if (!m_movie->isValid()) {
            // Dropped before the error is raised, so a later StartPlay finds no movie and does
            // nothing.
            m_movie.reset();
            Raise(45002, "Failed to open the file '" + m_filename + "'");
        }
    } else {
        return;
    }
    m_movie->setCacheMode(QMovie::CacheAll);
    connect(m_movie.get(), &QMovie::frameChanged, this, &cAnimControl::OnFrameChanged);
    connect(m_movie.get(), &QMovie::finished, this, &cAnimControl::OnFinished);
    // Loads the first picture, from which currentImage takes the size used below.
    m_movie->jumpToFrame(0);
    m_window->setMovie(m_movie.get());
    // CloseClip hides the label, so it has to be shown again for the new clip.
    m_window->show();
    m_recorded = m_centre ? m_window->geometry() : QRect(m_window->pos(), m_movie->currentImage().size());
    FitToOwner();
    if (m_autoPlay) StartPlay();
}

void cAnimControl::CloseClip()
{
    if (m_window) {
        StopPlay();
        m_window->setMovie(nullptr);
        m_window->clear();
        m_window->hide();
    }
    // The movie goes first, then the buffer it reads, then the bytes under the buffer.
    m_movie.reset();
    m_clipBuffer.close();
    m_clipData.clear();
}

// A negative to_ plays to the end of the clip and a negative repeat goes on without limit. Without
// an open clip the call does nothing, and its arguments are not kept.
void cAnimControl::StartPlay(int16_t from, int16_t to_, int32_t repeat)
{
    if (!m_movie) return;
    m_from = from;
    m_to = to_;
    m_repeat = repeat;
    m_passes = 0;
    m_movie->stop();
    m_movie->jumpToFrame(from);
    m_lastFrame = from;
    m_movie->start();
}

void cAnimControl::StopPlay()
{
    // Pausing keeps the present frame in the label; StartPlay later stops the movie fully before
    // it begins again.
    if (m_movie && m_movie->state() == QMovie::Running) m_movie->setPaused(true);
}

void cAnimControl::OnFrameChanged(int frame)
{
    // A pass ends past the last frame of the range or where the clip wraps.
    const bool pastRange = m_to >= 0 && frame > m_to;
    // With the range 2 to 5, frame 6 is past the range; with an open end, going from frame 9 to
    // frame 0 is a wrap.
    const bool wrapped = frame < m_lastFrame;
    m_lastFrame = frame;
    if (!pastRange && !wrapped) return;
    ++m_passes;
    if (m_repeat >= 0 && m_passes >= m_repeat) {
        m_movie->setPaused(true);
        return;
    }
    // A wrap to frame 0 in a range that starts at 0 needs no jump, as the clip is already where
    // the next pass begins.
    if (pastRange || (wrapped && frame < m_from)) {
        m_movie->jumpToFrame(m_from);
        m_lastFrame = m_from;
    }
}

void cAnimControl::OnFinished()
{
    // A file whose own loop count ran out starts over while passes remain.
    ++m_passes;
    if (m_repeat >= 0 && m_passes >= m_repeat) return;
    m_movie->jumpToFrame(m_from);
    m_lastFrame = m_from;
    // A finished movie is no longer running, so the jump alone would not set it going.
    m_movie->start();
}

void cAnimControl::SetFilename(const std::string& file)
{
    CloseClip();
    m_resourceId = 0;
    m_resourceFileName.clear();
    m_filename = file;
    OpenClip();
}

void cAnimControl::SetResourceId(int32_t id)
{
    CloseClip();
    m_filename.clear();
    m_resourceId = id;
    OpenClip();
}

void cAnimControl::SetResourceFileName(const std::string& fileName)
{
    CloseClip();
    m_filename.clear();
    // The resource number is kept, so if one is set the clip is reopened at once under the new
    // library name; with number 0 the name just waits for SetResourceId.
    m_resourceFileName = fileName;
    OpenClip();
}

void cAnimControl::SetStyleFlag(bool& flag, bool state)
{
    if (flag == state) return;
    // Stored before the label is rebuilt, because CreateAnimWindow reads the centring and
    // transparency flags.
    flag = state;
    // A new window holds no clip until one is written again.
    if (m_window) CreateAnimWindow();
}

void cAnimControl::SetTransparent(bool state) { SetStyleFlag(m_transparent, state); }
void cAnimControl::SetCentre(bool state) { SetStyleFlag(m_centre, state); }
void cAnimControl::SetAutoPlay(bool state) { SetStyleFlag(m_autoPlay, state); }

bool cAnimControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::Resize) FitToOwner();
    // The owner still gets its events, the resize included.
    return false;
}
