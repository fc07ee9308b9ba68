// The property bag and the rules for administrator-written HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HtmlContentRules.h"
#include "PropertyBag.h"

// Checks a property bag that finds names whatever their case, and static HTML rules that judge a
// URL by its scheme before opening a link or loading a resource. The link opener is shared by the
// whole process, so a test that sets one must also clear it.
TEST(PropertyBag, NamesIgnoreCaseAndKeepFirstWriteOrder)
{
    PropertyBag bag;
    bag.WriteProperty("BorderVisible", true);
    bag.WriteProperty("ScrollBars", false);
    // Overwrites the first entry, which keeps its original spelling and place.
    bag.WriteProperty("bordervisible", false);
    EXPECT_FALSE(bag.ReadProperty("BORDERVISIBLE").ToBool());
    EXPECT_EQ((std::vector<std::string>{"BorderVisible", "ScrollBars"}), bag.Names());
    EXPECT_EQ(7, bag.ReadProperty("Missing", 7).ToLong());
    EXPECT_FALSE(bag.Contains("Missing"));
}

TEST(HtmlContentRules, OnlyWebAndMailLinksReachTheOpener)
{
    std::vector<std::string> opened;
    HtmlContentRules::SetOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {{"http://example.org/a", true}, {"HTTPS://example.org", true}, {"mailto:a@b.c", true},
                 {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"/dev/zero", false},
                 {"ftp://host/x", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.opens, HtmlContentRules::OpenLink(QUrl(c.url), "Test")) << c.url;
    }
    // One call for each true case; a refused link never gets as far as the opener.
    EXPECT_EQ(3u, opened.size());
    // The lambda refers to the local vector, so it must go before the vector does.
    HtmlContentRules::SetOpener({});
}

TEST(HtmlContentRules, ResourcesOnlyFromDataUrls)
{
    EXPECT_EQ(QByteArray("hi"), HtmlContentRules::LoadResource(QUrl("data:text/plain;base64,aGk=")).toByteArray());
    EXPECT_EQ(QByteArray("a b"), HtmlContentRules::LoadResource(QUrl("data:,a%20b")).toByteArray());
    EXPECT_FALSE(HtmlContentRules::LoadResource(QUrl("file:///dev/zero")).isValid());
    EXPECT_FALSE(HtmlContentRules::LoadResource(QUrl("http://example.org/x.png")).isValid());
}
