/*
 * Turns a topic into a page and anchor under the program's help folder and shows it through the
 * GUI provider, or through the default handler when there is no GUI application or no help
 * function.
 */
#include "HTMLHelpModule.h"

#include "DefaultHandler.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "UtilPaths.h"

namespace HTMLHelpModule {
std::string HelpFilePath() {
    return Util::AppPath() + Util::ProgramName() + "-help/";
}

std::pair<std::string, std::string> TopicPage(const std::string& topic) {
    std::string page = topic;
    std::string anchor;
    const size_t hash = page.find('#');
    if (hash != std::string::npos) {
        anchor = page.substr(hash + 1);
        page.erase(hash);
    }
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    // A topic that is only an anchor lands here too: "#top" gives index.html with the anchor
    // "top".
    if (page.empty()) page = "index.html";
    return {HelpFilePath() + page, anchor};
}

void ShowHelpContents(const std::string& topic) {
    try {
        const auto [page, anchor] = TopicPage(topic);
        if (Globals::GuiApplicationExists() && Globals::Gui().ShowHelpPage) {
            // The result is dropped: a page the provider cannot show is not tried in the browser.
            Globals::Gui().ShowHelpPage(page, anchor);
            return;
        }
        // The result is not checked: a missing page is the browser's to show.
        DefaultHandler::Open("file://" + page + (anchor.empty() ? "" : "#" + anchor));
    } catch (...) {
        Globals::HandleError("HTMLHelpModule.ShowHelpContents");
    }
}

void ShowHelp() { ShowHelpContents({}); }
}  // namespace HTMLHelpModule
