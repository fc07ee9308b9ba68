/*
 * Decides which URLs displayed HTML may open or load. Clicks pass through IsOpenableLink to the
 * opener held in CurrentOpener; resources pass through ResourceOrNothing, which turns whatever
 * LoadResource refuses into an empty value.
 */
#include "HtmlContentRules.h"

#include <QImage>
#include <QTextDocument>

#include "GlobalsLog.h"
#include "UtilPaths.h"

namespace HtmlContentRules {

namespace {
Opener& CurrentOpener()
{
    // Created on first use, so SetOpener also works during the start-up of other static objects.
    static Opener opener;
    return opener;
}
}  // namespace

bool IsOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

bool OpenLink(const QUrl& url, const std::string& source)
{
    const std::string text = url.toString().toStdString();
    if (!IsOpenableLink(url)) {
        Globals::LogMessage(source + ": Link not opened: " + text);
        return false;
    }
    const Opener& opener = CurrentOpener();
    return opener ? opener(text) : Util::ShellOpen(text);
}

QVariant LoadResource(const QUrl& url)
{
    if (url.scheme().compare("data", Qt::CaseInsensitive) != 0) return QVariant();
    // data:[<media type>][;base64],<data>
    const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
    // For "data:text/plain;base64,SGk=" the header is "data:text/plain;base64" and the payload
    // "SGk=", which decodes to "Hi". Percent escapes are undone before base64, as its padding may
    // arrive as %3D.
    const int comma = encoded.indexOf(',');
    if (comma < 0) return QVariant();
    const QByteArray header = encoded.left(comma);
    const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    return header.endsWith(";base64") ? QVariant(QByteArray::fromBase64(payload)) : QVariant(payload);
}

QVariant ResourceOrNothing(int type, const QUrl& url)
{
    const QVariant data = LoadResource(url);
    if (type == QTextDocument::ImageResource) {
        QImage image;
        // Data that does not decode as an image ends up as the same transparent pixel as a refused
        // URL.
        if (data.isValid()) image.loadFromData(data.toByteArray());
        if (image.isNull()) {
            image = QImage(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
        }
        return image;
    }
    return data.isValid() ? data : QVariant(QByteArray());
}

void SetOpener(Opener opener) { CurrentOpener() = std::move(opener); }

}  // namespace HtmlContentRules
