// Every help topic that the control panel's code names exists: the page is
// among the pages copied beside the program, and its anchor is a heading's id
// that the help window can scroll to. Topics of later code join by themselves.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {
// "page.html" and "page.html#anchor" literals of the panel's sources.
std::set<std::string> TopicsNamedInTheCode() {
    const std::regex literal(R"re("([a-z0-9_]+\.html(#[a-z0-9_]+)?)")re");
    std::set<std::string> topics;
    for (const auto& entry : fs::recursive_directory_iterator(std::string(TESSALY_BUILD_SOURCE_DIR) + "/server/panel")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = ReadFileText(entry.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
            topics.insert((*it)[1].str());
    }
    return topics;
}

// The vertical place of the block that holds the anchor; -1 when none does.
qreal AnchorTop(QTextBrowser& browser, const QString& anchor) {
    QTextDocument* document = browser.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        bool found = block.blockFormat().property(QTextFormat::AnchorName).toStringList().contains(anchor) ||
                     block.charFormat().anchorNames().contains(anchor);
        for (auto it = block.begin(); !found && !it.atEnd(); ++it)
            found = it.fragment().charFormat().anchorNames().contains(anchor);
        if (found) return document->documentLayout()->blockBoundingRect(block).top();
    }
    return -1;
}
}  // namespace

TEST(HelpTopics, EveryTopicOfThePanelsCodeOpensAtItsAnchor) {
    const std::string folder = std::string(std::getenv("TESSALY_BIN_DIR")) + "/QAVServer-help/";
    const auto topics = TopicsNamedInTheCode();
    // The five tabs' pages at least.
    for (const char* page : {"frontends.html", "groups.html", "users.html", "workstations.html", "activity_log.html"})
        EXPECT_EQ(topics.count(page), 1u) << page;
    ASSERT_TRUE(fs::exists(folder + "index.html"));
    for (const std::string& topic : topics) {
        const size_t hash = topic.find('#');
        const std::string page = topic.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : topic.substr(hash + 1);
        ASSERT_TRUE(fs::exists(folder + page)) << topic;
        QTextBrowser browser;
        browser.resize(240, 80);  // small, so that an anchor further down needs scrolling
        browser.setSource(QUrl::fromLocalFile(QString::fromStdString(folder + page)));
        browser.show();
        QApplication::processEvents();
        EXPECT_FALSE(browser.document()->isEmpty()) << topic;
        if (anchor.empty()) continue;
        const qreal top = AnchorTop(browser, QString::fromStdString(anchor));
        ASSERT_GE(top, 0) << topic << ": no heading has this id";
        browser.verticalScrollBar()->setValue(0);
        browser.scrollToAnchor(QString::fromStdString(anchor));
        QScrollBar* scroll = browser.verticalScrollBar();
        const int expected = std::min(static_cast<int>(top), scroll->maximum());
        EXPECT_LE(std::abs(scroll->value() - expected), 2) << topic;
    }
}

// The critical error box and the error dialog link to "support.html" in the
// program's help folder: both programs ship it.
TEST(HelpTopics, TheSupportPageOfTheErrorBoxesIsShippedWithBothPrograms) {
    for (const char* program : {"QAVServer", "QAVClient"}) {
        const std::string page = std::string(std::getenv("TESSALY_BIN_DIR")) + "/" + program + "-help/support.html";
        ASSERT_TRUE(fs::exists(page)) << page;
        EXPECT_NE(ReadFileText(page).find("<h1 id=\"support\">"), std::string::npos) << page;
    }
}
