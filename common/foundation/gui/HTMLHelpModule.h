#pragma once
// Help pages: HTML files in a folder beside the executable, named after it
// ("QAVServer-help/", "QAVClient-help/"); "index.html" is the default page.
// Topics keep their names ("workstations.html", "using.html#repository_location").
// A page is shown in a help window of our own when the process has a GUI,
// otherwise with the desktop's default browser.

#include <string>
#include <utility>

namespace HTMLHelpModule {
// The help folder with a trailing "/".
std::string HelpFilePath();
// The file and anchor a topic names: {"<folder>/groups.html", ""},
// {"<folder>/using.html", "repository_location"}; the empty topic is the
// default page.
std::pair<std::string, std::string> TopicPage(const std::string& topic);
void ShowHelpContents(const std::string& topic);
void ShowHelp();
}  // namespace HTMLHelpModule
