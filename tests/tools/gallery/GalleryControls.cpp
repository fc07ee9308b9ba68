// The controls of the control panel's editors: the HTML editor with its
// toolbar, the path pickers, a two-line tool tip, the file dialog with the
// Access filter, and the two file-operation animations.
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "AnimationClips.h"
#include "BrowseForFile.h"
#include "BrowseForFolder.h"
#include "Dialogs.h"
#include "GalleryScene.h"
#include "HTMLEdit.h"
#include "HTMLEditToolbar.h"
#include "clsToolTip.h"
#include "cAnimControl.h"

namespace {

// Pairs of description and patterns, all separated by a bar: two pairs here, so four parts. The
// patterns within one part are separated by semicolons. The file dialog scene below writes its
// filters in Qt's own form instead.
const char* kAccessFilter =
    "Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade)|*.mdb;*.mde;*.adp;*.ade|All Files (*.*)|*.*";

QWidget* Form(const QString& title, int width, int height)
{
    auto* form = new QWidget;
    form->setWindowTitle(title);
    form->resize(width, height);
    return form;
}

// A form holding the editor under its toolbar, showing the text.
HTMLEdit* HtmlEditorForm(QWidget*& form, const QString& caption, int height, const std::string& html)
{
    // The form goes back through the reference parameter and the editor as the result, since a
    // caller may need both: the form to show, the editor to select text in. Whatever the caller's
    // pointer held before is overwritten.
    form = Form(caption, 460, height);
    auto* layout = new QVBoxLayout(form);
    layout->setSpacing(0);
    auto* toolbar = new HTMLEditToolbar(form);
    auto* edit = new HTMLEdit(form);
    edit->SetHTMLText(html);
    // This call ties the toolbar to its editor; sharing a form does not.
    toolbar->SetHTMLEditControl(edit);
    layout->addWidget(toolbar);
    layout->addWidget(edit);
    return edit;
}

QWidget* ShowHtmlEditor()
{
    QWidget* form = nullptr;
    HTMLEdit* edit = HtmlEditorForm(form, "Release Notes", 220,
                                    "<p>Version <b>2.4</b> brings the <i>new</i> order forms.</p>"
                                    "<p>Please read the <a href=\"https://example.org/notes\">release notes</a> "
                                    "before you <u>start</u>.</p>");
    QTextCursor cursor = edit->textCursor();
    // Positions count characters of the plain text, not of the HTML. "Version " takes 0 to 7, so 8
    // to 11 covers "2.4", the bold word. The first call moves the anchor as well, the second
    // leaves it at 8, and that makes the selection.
    cursor.setPosition(8);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    // textCursor returned a copy, so the selection shows in the editor only once it is set back.
    edit->setTextCursor(cursor);
    edit->setFocus();
    form->show();
    return form;
}

// What the editor keeps: a heading, centring, sizes and lists.
QWidget* ShowFormattedHtmlEditor()
{
    QWidget* form = nullptr;
    HtmlEditorForm(form, "Frontend Unavailable Message", 260,
                   "<h2>Sales is being updated</h2><p align=\"center\"><span style=\"font-size:14pt\">Back at "
                   "<b>10:30</b></span></p><ul><li>Save your orders</li><li>Close Sales</li></ul>"
                   "<ol><li>Ask the helpdesk if it takes longer</li></ol>");
    form->show();
    return form;
}

QWidget* ShowPickers()
{
    QWidget* form = Form("Frontend", 460, 150);
    auto* layout = new QVBoxLayout(form);
    // Labels made without a parent get the form as parent from its layout, and are deleted with
    // it.
    layout->addWidget(new QLabel("Source Database File:"));
    auto* file = new BrowseForFile(form);
    file->SetFilename("/srv/frontends/orders/Orders.mdb");
    file->SetFilter(kAccessFilter);
    layout->addWidget(file);
    layout->addWidget(new QLabel("Source Directory:"));
    auto* folder = new BrowseForFolder(form);
    folder->SetPath("/srv/frontends/orders/");
    layout->addWidget(folder);
    layout->addWidget(new QLabel("Custom Shortcut Icon (disabled):"));
    auto* disabled = new BrowseForFile(form);
    disabled->SetFilename("/usr/share/icons/orders.ico");
    // The third picker shows the disabled look with a file name filled in, next to the two enabled
    // ones.
    disabled->SetEnabled(false);
    layout->addWidget(disabled);
    form->show();
    return form;
}

QWidget* ShowTwoLineTip()
{
    QWidget* form = Form("Frontend", 460, 130);
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(new QLabel("Source Directory:"));
    auto* folder = new BrowseForFolder(form);
    folder->SetPath("/srv/frontends/orders/");
    // One string carries both lines of the tip, with a bar between them.
    folder->SetToolTipText2("The folder that holds the frontend's files.|Every file in it is published with the version.");
    layout->addWidget(folder);
    layout->addStretch();
    form->show();
    // Shown once the window manager has placed the form, with the pointer
    // resting on the text box as a user's would.
    QTimer::singleShot(300, folder, [folder] {
        // A point just inside the text box, in screen coordinates. The pointer and the tip use the
        // same point, so they agree. The folder picker is the timer's context, so nothing runs if
        // it is gone by then.
        const QPoint pointer = folder->txtPath()->mapToGlobal(QPoint(30, 4));
        QCursor::setPos(pointer);
        folder->ToolTip()->ShowTipFor(folder->txtPath(), pointer);
    });
    return form;
}

QWidget* ShowAccessFileDialog()
{
    // Static, because the dialog still lists the folder after this function has returned; the
    // folder is removed when the program ends.
    static QTemporaryDir folder;
    // Two names match the Access patterns and two do not, so the list shows whether the filter
    // works. Opening for writing creates each file empty, and the QFile closes it at the end of
    // the turn.
    for (const char* name : {"Orders.mdb", "Stock.mde", "README", "notes.txt"}) {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly);
    }
    auto* dialog = new QFileDialog;
    Dialogs::FileRequest request;
    request.title = "Select Source Access Database Frontend File (*.mdb, *.mde, *.adp, *.ade)";
    // Qt takes the patterns from the last pair of parentheses; the list with semicolons before it
    // is part of the visible text.
    request.nameFilters = {"Microsoft Access Databases (*.mdb;*.mde;*.adp;*.ade) (*.mdb *.mde *.adp *.ade)",
                           "All Files (*.*) (*)"};
    request.selectedFilter = 1;
    request.directory = folder.path().toStdString();
    Dialogs::ConfigureFileDialog(*dialog, request);
    dialog->resize(640, 420);
    dialog->show();
    return dialog;
}

QWidget* ShowAnimation(int32_t clip, const QString& caption)
{
    // Any clip other than CopyClip gets the title of a move.
    QWidget* form = Form(clip == AnimationClips::CopyClip ? "Copying..." : "Moving...", 330, 150);
    auto* layout = new QVBoxLayout(form);
    auto* picture = new QFrame(form);
    // A fixed size keeps the layout from stretching the frame the animation plays in.
    picture->setFixedSize(272, 60);
    layout->addWidget(picture);
    layout->addWidget(new QLabel(caption));
    auto* progress = new QProgressBar(form);
    // On the default range of 0 to 100 this stands at 40 percent; nothing moves it on.
    progress->setValue(40);
    layout->addWidget(progress);
    form->show();
    auto* anim = new cAnimControl;
    // The form is the parent and deletes the animation with itself; the frame is merely where it
    // is shown.
    anim->setParent(form);
    anim->SetOwner(picture);
    anim->SetAutoPlay(true);
    anim->SetTransparent(true);
    anim->SetResourceFileName("/usr/bin/shell32.dll");
    anim->SetResourceId(clip);
    // The clip is named last, when its owner, playing, transparency and source file have been set.
    return form;
}

}  // namespace

TESSALY_GALLERY_SCENE("html-editor", ShowHtmlEditor);
TESSALY_GALLERY_SCENE("html-editor-formats", ShowFormattedHtmlEditor);
TESSALY_GALLERY_SCENE("path-pickers", ShowPickers);
TESSALY_GALLERY_SCENE("tooltip-two-lines", ShowTwoLineTip);
TESSALY_GALLERY_SCENE("file-dialog-access", ShowAccessFileDialog);
// ShowAnimation takes arguments, so a lambda binds the clip and the file name; the scenes above
// pass their functions directly.
TESSALY_GALLERY_SCENE("animation-copy", [] { return ShowAnimation(AnimationClips::CopyClip, "Orders.mdb"); });
TESSALY_GALLERY_SCENE("animation-move", [] { return ShowAnimation(AnimationClips::MoveClip, "Orders.mdb"); });
