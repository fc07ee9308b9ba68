/*
 * Turns what two folders hold into a question with three radio options, shows it modally and
 * returns the choice as a number. ShowModal creates the dialog, lets Prepare probe both folders,
 * set up the options and lay out the controls, and reads the result once exec ends. Prepare has to
 * run before the dialog is shown, because the constructor neither sets the question nor places the
 * message, options and buttons. cmdOK_Click probes the new folder again and may ask for
 * confirmation before it stores a choice.
 */
#include "frmServerRepositoryChange.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "RepositoryRelocation.h"
#include "Twips.h"

namespace {
using Twips::Pixels;
// Design geometry (twips).
constexpr int32_t Margin = 120;
constexpr int32_t MessageLeft = 840;
constexpr int32_t MessageTop = 120;
constexpr int32_t MessageHeight = 195;  // one line, as designed
constexpr int32_t OptionsTop = 600;
constexpr int32_t OptionStep = 300;
constexpr int32_t OptionHeight = 255;
constexpr int32_t ButtonsTop = 1680;
constexpr int32_t InnerHeight = 2220;
constexpr int32_t IconSize = 480;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
}  // namespace

frmServerRepositoryChange::frmServerRepositoryChange(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Repository Location Change");
    setObjectName("frmServerRepositoryChange");
    BuildControls();
    // Form_Load: the system's warning icon.
    m_Icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

void frmServerRepositoryChange::BuildControls() {
    imgIcon = new QLabel(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->setGeometry(Pixels(Margin), Pixels(Margin), Pixels(IconSize), Pixels(IconSize));
    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    // Paths come from outside the program's own texts, so plain text keeps a character such as <
    // in one from being read as markup.
    lblMessage->setTextFormat(Qt::PlainText);
    optCreate = new QRadioButton("&Create a new respository in the specified location", this);
    optCreate->setObjectName("optCreate");
    optMigrate = new QRadioButton("&Move the existing repository to the new location", this);
    optMigrate->setObjectName("optMigrate");
    optExisting = new QRadioButton("Use the &existing repository in the new location", this);
    optExisting->setObjectName("optExisting");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

// Only the move question names both folders, and the create question names the new one. The two
// questions about a repository already at the new location name neither.
std::string frmServerRepositoryChange::Question(bool oldIsRepository, bool newIsRepository,
                                                const std::string& oldPath, const std::string& newPath) {
    if (oldIsRepository && newIsRepository)
        return "There is an existing repository at the new location you selected.\n\n"
               "Would you like to use this existing repository or overwrite the repository with the current "
               "repository?";
    if (oldIsRepository)
        return "Would you like to move the existing repository\nfrom " + Quoted(oldPath) + "\nto " + Quoted(newPath) +
               "?";
    if (newIsRepository)
        return "There is an existing repository in the location you selected.\n\n"
               "Would you like to use this existing repository or create a new repository?";
    return "Would you like to create a new repository in\n" + Quoted(newPath) + "?";
}

void frmServerRepositoryChange::Prepare(const std::string& strOldPath, const std::string& strNewPath) {
    m_NewPath = strNewPath;
    m_NewIsRepository = RepositoryRelocation::GetRepositoryState(strNewPath) == 2;
    m_OldIsRepository = RepositoryRelocation::GetRepositoryState(strOldPath) == 2;
    optCreate->setEnabled(true);
    optMigrate->setEnabled(m_OldIsRepository);
    optExisting->setEnabled(m_NewIsRepository);
    // A repository at the new location wins over one at the old, so with both present "use
    // existing" is preselected and the current files there stay unless the user picks otherwise.
    // The chosen button is one of those enabled above, and checking it unchecks its siblings.
    QRadioButton* preselected = m_NewIsRepository ? optExisting : m_OldIsRepository ? optMigrate : optCreate;
    preselected->setChecked(true);
    lblMessage->setText(QString::fromStdString(Question(m_OldIsRepository, m_NewIsRepository, strOldPath, strNewPath)));
    Arrange();
    // Closing the dialog with Escape bypasses cmdCancel_Click, so the cancelled result has to be
    // in place beforehand.
    m_Result = 0;
}

// The label takes the size of its text; a wider one widens the dialog, a
// taller one moves everything below it down. The buttons sit either side of
// the centre.
void frmServerRepositoryChange::Arrange() {
    // The size must follow the new text before it is measured, since all the positions below
    // derive from it.
    lblMessage->adjustSize();
    const int32_t labelWidth = Twips::FromPixels(lblMessage->width());
    const int32_t labelHeight = Twips::FromPixels(lblMessage->height());
    lblMessage->move(Pixels(MessageLeft), Pixels(MessageTop));
    int32_t inner = InnerWidth;
    // Keeps 180 twips free to the right of the message. A label 5500 wide gives 840 + 5500 + 180 =
    // 6520, which replaces the 6000 of InnerWidth; up to 4980 the width stays as designed.
    if (MessageLeft + labelWidth + 180 > inner) inner = MessageLeft + labelWidth + 180;
    // Only height beyond the designed single line counts. A label 585 high gives 390, so the
    // options start at 990 instead of 600, the buttons at 2070 and the inner height becomes 2610.
    const int32_t growth = std::max(0, labelHeight - MessageHeight);
    QRadioButton* options[] = {optCreate, optMigrate, optExisting};
    for (int i = 0; i < 3; ++i) {
        options[i]->adjustSize();
        options[i]->setGeometry(Pixels(MessageLeft), Pixels(OptionsTop + growth + i * OptionStep),
                                std::max(options[i]->width(), Pixels(inner - MessageLeft - Margin)), Pixels(OptionHeight));
    }
    const int32_t centre = inner / 2;
    const int32_t buttonsTop = ButtonsTop + growth;
    cmdOK->setGeometry(Pixels(centre - 60 - Twips::ButtonWidth), Pixels(buttonsTop), Pixels(Twips::ButtonWidth),
                       Pixels(Twips::ButtonHeight));
    cmdCancel->setGeometry(Pixels(centre + 60), Pixels(buttonsTop), Pixels(Twips::ButtonWidth),
                           Pixels(Twips::ButtonHeight));
    setFixedSize(Pixels(inner), Pixels(InnerHeight + growth));
}

int32_t frmServerRepositoryChange::ShowModal(const std::string& strOldPath, const std::string& strNewPath,
                                             QWidget* parent) {
    frmServerRepositoryChange dialog(parent);
    dialog.Prepare(strOldPath, strNewPath);
    dialog.exec();
    return dialog.Result();
}

void frmServerRepositoryChange::cmdOK_Click() {
    try {
        using namespace Globals::MsgBoxStyle;
        // The folder is probed afresh, as its contents may have changed while the dialog was open.
        // Using the existing repository overwrites nothing and needs no confirmation; for the
        // other choices, state 1 is the only one that skips it. Declining returns with the dialog
        // still open and m_Result unchanged.
        if (!optExisting->isChecked() && RepositoryRelocation::GetRepositoryState(m_NewPath) != 1) {
            if (Globals::MsgBox("Are you sure you wish to overwrite all existing files in " + m_NewPath + "?",
                                OKCancel | Exclamation | DefaultButton2) != Globals::MsgBoxAnswer::OK)
                return;
        }
        if (optCreate->isChecked()) m_Result = 3;
        else if (optMigrate->isChecked()) m_Result = 1;
        else if (optExisting->isChecked()) m_Result = 2;
        else {
            Globals::MsgBox("Please select an option", OKOnly | Critical);
            return;
        }
        accept();
    } catch (...) {
        Globals::HandleError("frmServerRepositoryChange.cmdOK_Click");
    }
}

void frmServerRepositoryChange::cmdCancel_Click() {
    m_Result = 0;
    reject();
}

void frmServerRepositoryChange::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // The label holds no pixmap and only reserves the place; the dialog itself paints the icon
    // there, at the label's size.
    const QRect place = imgIcon->geometry();
    painter.drawPixmap(place.topLeft(), m_Icon.pixmap(place.size()));
}
