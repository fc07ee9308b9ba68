// Warning durations of the close dialog: typed and chosen texts to seconds,
// and the decimal separator as the user's locale writes it (each locale in a
// child process of its own, since Qt reads the locale once at start).
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <string>

#include "frmServerMainFrontendClose.h"

namespace {
struct DurationCase {
    const char* text;
    int32_t seconds;
};

TEST(CloseDuration, TextsToSeconds) {
    const DurationCase cases[] = {
        {"None (Immediate Close)", 0}, {"5 Minutes", 300}, {"1 Hour", 3600},   {"2 Hours", 7200},
        {"90 sec", 90},                {"90secs", 90},     {"1.5 hrs", 5400},  {"2 Days", 172800},
        {"0 minutes", 0},              {"10", -1},         {"abc minutes", -60}, {"1 s", -1},
        {"45 Secs", 45},               {"3 mins", 180},    {"2 hrs", 7200},    {"1 day", 86400},
        {"  1 MINUTE  ", 60},          {"", -1},           {"minutes", -60},   {"0.5 sec", 0},
        {"1.5 sec", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(frmServerMainFrontendClose::DurationAsSeconds(c.text), c.seconds) << '"' << c.text << '"';
}

// Runs in the child only: the locale and the expected answers come in its environment.
TEST(CloseDurationLocaleChild, ReadsAsTheLocaleWrites) {
    const char* point = std::getenv("TESSALY_EXPECT_POINT");
    const char* comma = std::getenv("TESSALY_EXPECT_COMMA");
    if (!point || !comma) GTEST_SKIP() << "runs only as the child of CloseDuration.DecimalSeparatorByLocale";
    EXPECT_EQ(frmServerMainFrontendClose::DurationAsSeconds("1.5 hrs"), std::atoi(point));
    // "no" for a text that is not a duration (a negative answer).
    const int32_t withComma = frmServerMainFrontendClose::DurationAsSeconds("1,5 hrs");
    if (std::string(comma) == "no") EXPECT_LT(withComma, 0);
    else EXPECT_EQ(withComma, std::atoi(comma));
}

TEST(CloseDuration, DecimalSeparatorByLocale) {
    struct LocaleCase {
        const char* locale;
        const char* point;
        const char* comma;
    };
    for (const LocaleCase& c : {LocaleCase{"C.UTF-8", "5400", "no"}, LocaleCase{"de_DE.UTF-8", "5400", "5400"}}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", c.locale);
        env.insert("LANG", c.locale);
        env.insert("TESSALY_EXPECT_POINT", c.point);
        env.insert("TESSALY_EXPECT_COMMA", c.comma);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start("/proc/self/exe", {"--gtest_filter=CloseDurationLocaleChild.*"});
        ASSERT_TRUE(child.waitForFinished(60000)) << c.locale;
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << c.locale << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << c.locale << "\n" << output.toStdString();
    }
}
}  // namespace
