/*
 * Shows the file and folder dialogs and returns what the user chose. Each Show function first
 * looks for a replacement installed with SetFileDialog or SetFolderDialog and hands it the
 * request; without one it runs a QFileDialog built from the request. These are Qt's own widget
 * dialogs, not the platform's, which lets the code reach their columns and place them over their
 * owner.
 */
#include "Dialogs.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

#include "UtilForms.h"

namespace Dialogs {

namespace {

// The function lives inside this accessor, so it is constructed on first use, even when a
// replacement is installed during static initialisation. An empty function stands for the real
// dialog.
FileDialogFunction& FileOverride()
{
    static FileDialogFunction dialog;
    return dialog;
}

FolderDialogFunction& FolderOverride()
{
    static FolderDialogFunction dialog;
    return dialog;
}

// Centres the dialog on its owner's window (or the screen) when it is first
// shown, once Qt has given it its size.
class CentreOnShow : public QObject {
public:
    // The dialog is the parent and deletes this object, which is why the callers can create it
    // with new and keep no pointer.
    CentreOnShow(QWidget* dialog, QWidget* owner) : QObject(dialog), m_owner(owner) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* dialog = static_cast<QWidget*>(watched);
            // The filter is dropped at the first show, so a dialog shown again keeps the place the
            // user gave it.
            dialog->removeEventFilter(this);
            if (m_owner) {
                // The owner may be a control deep inside a form, so the dialog is centred on the
                // window around it.
                Util::CenterFormOnParent(dialog, m_owner->window());
            } else {
                Util::CenterFormOnScreen(dialog);
            }
        }
        return false;
    }

private:
    QWidget* m_owner;
};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The list of files shows its size, type and date columns whole: the names
// take the width that is left (and are elided), not the other way round.
void ShowEveryDetailColumn(QFileDialog& dialog)
{
    dialog.setViewMode(QFileDialog::Detail);
    // "treeView" is the name Qt gives the detail list in its own dialog. The list exists only
    // there, so DontUseNativeDialog must be set before this is called; if it is not found, the
    // columns keep Qt's layout.
    auto* list = dialog.findChild<QTreeView*>("treeView");
    if (!list) return;
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 0 has to come after the call for all columns, which would otherwise overwrite its
    // mode. The last section's stretch is off so that the names alone take up the spare width.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

std::vector<std::string> RealFileDialog(const FileRequest& request)
{
    QFileDialog dialog(request.owner);
    ConfigureFileDialog(dialog, request);
    // The filter must be in place before exec, since that is where the show event comes from.
    new CentreOnShow(&dialog, request.owner);
    std::vector<std::string> files;
    if (dialog.exec() != QDialog::Accepted) return files;
    for (const QString& file : dialog.selectedFiles()) files.push_back(file.toStdString());
    return files;
}

std::optional<std::string> RealFolderDialog(const FolderRequest& request)
{
    QFileDialog dialog(request.owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The caption names the window, with the title as its substitute. A title is also used as the
    // label of the name field, so a request with the title alone shows it in both places.
    const std::string& caption = !request.caption.empty() ? request.caption : request.title;
    dialog.setWindowTitle(caption.empty() ? QStringLiteral("Browse For Folder") : Q(caption));
    if (!request.title.empty()) dialog.setLabelText(QFileDialog::FileName, Q(request.title));
    if (!request.startFolder.empty()) dialog.setDirectory(Q(request.startFolder));
    new CentreOnShow(&dialog, request.owner);
    // A cancelled dialog gives nullopt, which callers can tell apart from a path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace

void ConfigureFileDialog(QFileDialog& dialog, const FileRequest& request)
{
    // The filter's own text stays visible as the caller wrote it; the
    // patterns Qt matches with are its part in the last parentheses.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    // This has to follow setOptions, which replaces the whole set of options and would clear it
    // again.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setWindowTitle(Q(request.title));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet and ignores multiSelect; opening asks for
    // existing files.
    dialog.setFileMode(request.save             ? QFileDialog::AnyFile
                       : request.multiSelect    ? QFileDialog::ExistingFiles
                                                : QFileDialog::ExistingFile);
    QStringList filters;
    for (const std::string& filter : request.nameFilters) filters << Q(filter);
    dialog.setNameFilters(filters);
    // An index outside the list leaves Qt's own choice: with three filters, 0 to 2 select one and
    // 3 changes nothing.
    if (request.selectedFilter >= 0 && request.selectedFilter < filters.size()) {
        dialog.selectNameFilter(filters[request.selectedFilter]);
    }
    if (!request.directory.empty()) dialog.setDirectory(Q(request.directory));
    // The folder is set first, because a file name without a path is looked up in the dialog's
    // current folder.
    if (!request.fileName.empty()) dialog.selectFile(Q(request.fileName));
    dialog.setDefaultSuffix(Q(request.defaultSuffix));
    ShowEveryDetailColumn(dialog);
}

std::vector<std::string> ShowFileDialog(const FileRequest& request)
{
    // A replacement gets the request as it is; ConfigureFileDialog and the centring belong to the
    // real dialog.
    return FileOverride() ? FileOverride()(request) : RealFileDialog(request);
}

std::optional<std::string> ShowFolderDialog(const FolderRequest& request)
{
    return FolderOverride() ? FolderOverride()(request) : RealFolderDialog(request);
}

// Passing an empty function brings the real dialog back. The replacement stays in force for later
// calls until it is set again.
void SetFileDialog(FileDialogFunction dialog) { FileOverride() = std::move(dialog); }
void SetFolderDialog(FolderDialogFunction dialog) { FolderOverride() = std::move(dialog); }

}  // namespace Dialogs
