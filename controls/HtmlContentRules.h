#pragma once
// What administrator-written HTML may do on a desktop. The viewer and the
// editor show HTML that travels from the repository to every workstation, so
// it may not reach beyond the text it shows:
// - a link opens in the user's default handler only for http, https and
//   mailto; any other link is logged and dropped;
// - nothing is loaded from files or the network: a resource (an image, a
//   style sheet) is taken only from a data: URL embedded in the text.
// The one opener is replaceable so that tests can see what would be opened.

#include <functional>
#include <string>

#include <QUrl>
#include <QVariant>

namespace HtmlContentRules {

// True for the link schemes a click may hand to the default handler.
bool IsOpenableLink(const QUrl& url);

// Hands an openable link to the opener (Util::ShellOpen unless replaced);
// logs "<source>: Link not opened: <url>" and returns false for any other.
bool OpenLink(const QUrl& url, const std::string& source);

// The content of a data: URL (QByteArray; an image decodes from it); an
// empty QVariant for anything else, so no file or network resource loads.
QVariant LoadResource(const QUrl& url);

// What a text control answers for a resource (type as QTextDocument's
// ResourceType): the data: URL's content, else an empty image or text. Never
// a null value: the text document would then read the file itself (an image
// by its bare path), which could be a device file that never ends.
QVariant ResourceOrNothing(int type, const QUrl& url);

using Opener = std::function<bool(const std::string& url)>;
// Replaces the opener (tests); an empty function restores Util::ShellOpen.
void SetOpener(Opener opener);

}  // namespace HtmlContentRules
