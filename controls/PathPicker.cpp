/*
 * Puts a text box and a browse button in one row of fixed height and leaves the dialog to the
 * subclass: a click on the button ends in the virtual OpenBrowseDialog. A change of the text,
 * typed or set through SetText, goes out as Change, because the two signals are connected
 * directly. The tip object comes last in the constructor, since it registers the text box, which
 * must exist by then.
 */
#include "PathPicker.h"

#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

#include "UtilText.h"
#include "clsToolTip.h"

namespace {
constexpr int kMaxTipWidth = 400;
}  // namespace

PathPicker::PathPicker(QWidget* parent) : QWidget(parent)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSizeF(8.25);
    setFont(font);
    m_txtPath = new QLineEdit(this);
    m_txtPath->setObjectName(QStringLiteral("txtPath"));
    m_cmdBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    m_cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    font.setFamily(QStringLiteral("MS Sans Serif"));
    m_cmdBrowse->setFont(font);
    setFixedHeight(kHeight);
    setMinimumWidth(kHeight);
    resize(4 * kButtonWidth, kHeight);
    connect(m_txtPath, &QLineEdit::textChanged, this, &PathPicker::Change);
    connect(m_cmdBrowse, &QPushButton::clicked, this, &PathPicker::OnBrowseClicked);
    PrepareToolTip();
}

PathPicker::~PathPicker() = default;

void PathPicker::PrepareToolTip()
{
    m_toolTip = std::make_unique<clsToolTip>();
    m_toolTip->Create(this);
    m_toolTip->SetMaxTipWidth(kMaxTipWidth);
    m_toolTip->AddTool(m_txtPath);
}

void PathPicker::SetToolTipText2(const std::string& text)
{
    m_toolTipText = text;
    // "a|b" is shown on two lines, while m_toolTipText keeps the bar, so ToolTipText2 returns the
    // text as it was written.
    const std::string shown = Util::Replace(text, "|", "\r\n");
    // An empty tip drops the tool; a later text registers it again.
    if (!shown.empty() && !m_toolTip->HasToolTip(m_txtPath)) {
        m_toolTip->AddTool(m_txtPath, shown);
    } else {
        m_toolTip->SetToolText(m_txtPath, shown);
    }
}

std::string PathPicker::Text() const { return m_txtPath->text().toStdString(); }

void PathPicker::SetText(const std::string& text) { m_txtPath->setText(QString::fromStdString(text)); }

void PathPicker::resizeEvent(QResizeEvent* event)
{
    const int width = event->size().width();
    const int height = event->size().height();
    // A picker narrower than the button and the gap keeps a text box of width 0.
    m_txtPath->setGeometry(0, 0, std::max(0, width - kButtonWidth - kGap), height);
    // At width 200 the text box gets 200 - 65 - 8 = 127 pixels and the button starts at 135.
    m_cmdBrowse->setGeometry(width - kButtonWidth, 0, kButtonWidth, height);
}

void PathPicker::OnBrowseClicked() { OpenBrowseDialog(); }
