#pragma once
// Plays a silent animation over the client area of an owner widget: a QMovie
// in a label that covers the owner. The clip is a file that QMovie reads, or
// one of the animations built into the program (AnimationClips.h), chosen by
// a resource number with no resource library or one naming "shell32.dll"
// (any folder, any case), where the system's file-copy dialog looks for
// them. No library is ever loaded: any other library name is refused.
//
// Errors are raised to the caller of the member that was written:
// 45001 "Could not create Animation Control.", 45002 a clip that cannot be
// opened, 45003 a resource library other than the built-in one.

#include <QBuffer>
#include <QByteArray>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

class QMovie;
class QWidget;

class cAnimControl : public QObject {
    Q_OBJECT
public:
    cAnimControl();
    ~cAnimControl() override;

    // Plays frames from to to_ (-1: the last), repeat times (-1: without end);
    // nothing while no clip is open.
    void StartPlay(int16_t from = 0, int16_t to_ = -1, int32_t repeat = -1);
    void StopPlay();

    std::string Filename() const { return m_filename; }
    void SetFilename(const std::string& file);
    int32_t ResourceId() const { return m_resourceId; }
    void SetResourceId(int32_t id);
    std::string ResourceFileName() const { return m_resourceFileName; }
    void SetResourceFileName(const std::string& fileName);
    QWidget* Owner() const { return m_owner.data(); }
    // nullptr is ignored (the owner is not stored).
    void SetOwner(QWidget* owner);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool state);
    bool Centre() const { return m_centre; }
    void SetCentre(bool state);
    bool AutoPlay() const { return m_autoPlay; }
    void SetAutoPlay(bool state);
    // The size of the animation window measured when the last clip opened:
    // the clip's own size, or the owner's when the clip is centred.
    int32_t Width() const { return m_recorded.width(); }
    int32_t Height() const { return m_recorded.height(); }
    // The animation window; nullptr while there is none.
    QLabel* hWnd() const { return m_window.data(); }
    // The playing clip; nullptr while none is open.
    QMovie* Movie() const { return m_movie.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateAnimWindow();
    void DestroyAnimWindow();
    void OpenClip();
    void CloseClip();
    void FitToOwner();
    void SetStyleFlag(bool& flag, bool state);
    void OnFrameChanged(int frame);
    void OnFinished();
    [[noreturn]] void Raise(int32_t number, const std::string& description) const;

    QPointer<QWidget> m_owner;
    QPointer<QLabel> m_window;
    std::unique_ptr<QMovie> m_movie;
    QByteArray m_clipData;
    QBuffer m_clipBuffer;
    std::string m_filename;
    int32_t m_resourceId = 0;
    std::string m_resourceFileName;
    bool m_autoPlay = false;
    bool m_transparent = false;
    bool m_centre = false;
    QRect m_recorded;
    // The range being played and the passes done.
    int m_from = 0;
    int m_to = -1;
    int32_t m_repeat = -1;
    int32_t m_passes = 0;
    int m_lastFrame = -1;
};
