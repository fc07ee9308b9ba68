/*
 * Shows the bar's address in a label that fills the bar and passes a click on it to
 * CommandBar::FollowLink.
 */
#include "CommandBarLinkFace.h"

#include <QHBoxLayout>
#include <QLabel>

#include "CommandBar.h"

CommandBarLinkFace::CommandBarLinkFace(CommandBar& bar) : CommandBarFace(bar), m_link(new QLabel(&bar)) {
    auto* layout = new QHBoxLayout(&bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_link);
    m_link->setTextFormat(Qt::RichText);
    // The bar opens the address itself (or its host does), not the label.
    m_link->setOpenExternalLinks(false);
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_link->setCursor(Qt::PointingHandCursor);
    NoTabStop(m_link);
    QObject::connect(m_link, &QLabel::linkActivated, &bar, [&bar] { bar.FollowLink(); });
}

void CommandBarLinkFace::ShowAddress(const std::string& address) {
    // The href is a fixed word because FollowLink takes the address from the bar. Escaping keeps
    // characters such as & and < in the address from being read as markup.
    m_link->setText(QStringLiteral("<a href=\"link\">%1</a>").arg(QString::fromStdString(address).toHtmlEscaped()));
}

QSize CommandBarLinkFace::SizeHint() const { return m_link->sizeHint(); }
