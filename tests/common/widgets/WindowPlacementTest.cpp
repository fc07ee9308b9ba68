/*
 * Saves and loads window rectangles and splitter positions through the registry functions, and
 * checks both the stored text and the restored widget. The fixture points the storage at a
 * temporary directory before each test body, so every test starts with nothing stored. Stored and
 * Store reach the same values directly, which lets a test inspect what was saved or plant bad
 * input. Two small splitters stand for controls that can and cannot clamp a position.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

#include "ErrorRecord.h"
#include "ISplitter.h"
#include "Registry.h"
#include "RegistrySettingsModule.h"
#include "GlobalsLog.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

constexpr const char* SubKey = "Client\\WindowPos";
// The full path of the same key: the tested functions take the short SubKey and put the rest in
// front. Both constants must end alike, or Stored would look in the wrong place.
constexpr const char* Key = "Software\\Access Tessaly\\Client\\WindowPos";

class WindowPlacement : public ::testing::Test {
protected:
    // The members are constructed before this runs, so the variables affect only what reads them
    // from here on.
    void SetUp() override {
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    // The marker keeps an absent value distinct from one stored as empty text.
    std::string Stored(const char* name) { return m_reg.GetString(Reg::HKEY_CURRENT_USER, Key, name, "<missing>"); }
    // The assertion leaves only this helper; the test is marked as failed but continues.
    void Store(const char* name, const std::string& text) {
        ASSERT_EQ(m_reg.SetValue(Reg::HKEY_CURRENT_USER, Key, name, Reg::RegValue::String(text)), 0);
    }
    static QSize Screen() { return QGuiApplication::primaryScreen()->geometry().size(); }

    // Declared before the registry object and so destroyed after it; the directory outlives its
    // user.
    TempDir m_root;
    Reg::Registry m_reg;
};

// A splitter that accepts positions from 10 to 100.
class FakeSplitter : public ISplitter {
public:
    float PositionVirtual() const override { return m_position; }
    void PositionVirtual(float position) override {
        // Both ends of the range are accepted. The error is raised before the assignment, so a
        // refused position leaves the old one in place.
        if (position < 10 || position > 100) RaiseError(380, "FakeSplitter", "Invalid property value");
        m_position = position;
    }
    // Public so that a test can set a starting position without the range check.
    float m_position = 50;
};

// The same range, and it can tell the nearest position inside it.
class ClampingSplitter : public FakeSplitter {
public:
    // 500 gives 100, -3 gives 10, and a value inside the range is returned unchanged.
    float ClampVirtual(float position) const override { return position < 10 ? 10 : position > 100 ? 100 : position; }
};

}  // namespace

TEST_F(WindowPlacement, FirstStartKeepsTheDesignedSizeAndCentres) {
    QWidget window;
    window.resize(300, 200);
    EXPECT_FALSE(RegistrySettingsModule::LoadWindowPos(&window, SubKey, false));
    EXPECT_EQ(window.size(), QSize(300, 200));
    // On a screen 800 wide, (800 - 300) / 2 puts the window at 250.
    EXPECT_EQ(window.geometry().x(), (Screen().width() - 300) / 2);
    EXPECT_EQ(window.geometry().y(), (Screen().height() - 200) / 2);
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(WindowPlacement, SavedPlacementComesBack) {
    {
        // This window is gone before the second one loads, so the placement can only come from the
        // registry.
        QWidget window;
        window.setGeometry(40, 30, 320, 240);
        RegistrySettingsModule::SaveWindowPos(&window, SubKey, false);
    }
    EXPECT_EQ(Stored("Left"), "40");
    EXPECT_EQ(Stored("Top"), "30");
    EXPECT_EQ(Stored("Width"), "320");
    EXPECT_EQ(Stored("Height"), "240");
    EXPECT_EQ(Stored("Maximized"), "False");
    QWidget window;
    EXPECT_TRUE(RegistrySettingsModule::LoadWindowPos(&window, SubKey, false));
    EXPECT_EQ(window.geometry(), QRect(40, 30, 320, 240));
}

TEST_F(WindowPlacement, MaximizedWindowStoresItsNormalRectangleAndOpensMaximized) {
    {
        QWidget window;
        // Set before maximizing, because this is the rectangle the window returns to and the one
        // that must be stored.
        window.setGeometry(50, 60, 200, 150);
        window.show();
        window.showMaximized();
        ASSERT_TRUE(window.isMaximized());
        RegistrySettingsModule::SaveWindowPos(&window, SubKey, false);
    }
    EXPECT_EQ(Stored("Maximized"), "True");
    EXPECT_EQ(Stored("Width"), "200");
    EXPECT_EQ(Stored("Left"), "50");
    QWidget window;
    EXPECT_TRUE(RegistrySettingsModule::LoadWindowPos(&window, SubKey, false));
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    window.show();
    // Leaving the maximized state shows that the normal rectangle was restored along with the
    // flag.
    window.showNormal();
    EXPECT_EQ(window.geometry(), QRect(50, 60, 200, 150));
}

TEST_F(WindowPlacement, MinimizedVisibleWindowStoresFalseButAHiddenMaximizedOneTrue) {
    QWidget window;
    window.setGeometry(10, 10, 200, 150);
    window.show();
    // Carries both states at once. While the window is visible, minimized wins and False is
    // stored; once it is hidden, the maximized bit decides.
    window.setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
    RegistrySettingsModule::SaveWindowPos(&window, SubKey, false);
    EXPECT_EQ(Stored("Maximized"), "False");
    window.hide();
    RegistrySettingsModule::SaveWindowPos(&window, SubKey, false);
    EXPECT_EQ(Stored("Maximized"), "True");
}

TEST_F(WindowPlacement, PartialOrBadValues) {
    Store("Left", "x12");
    Store("Top", "25");
    Store("Width", "310");
    Store("Height", "210");
    Store("Maximized", "no");
    QWidget window;
    // Each value is judged on its own: the unreadable Left falls back to centring, while Top,
    // Width and Height are still used. One bad value is enough for the result false.
    EXPECT_FALSE(RegistrySettingsModule::LoadWindowPos(&window, SubKey, false));
    EXPECT_EQ(window.geometry(), QRect((Screen().width() - 310) / 2, 25, 310, 210));
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);

    // Position only: width and height neither read nor written.
    Store("Left", "5");
    QWidget other;
    other.resize(111, 99);
    EXPECT_TRUE(RegistrySettingsModule::LoadWindowPos(&other, SubKey, true));
    EXPECT_EQ(other.geometry(), QRect(5, 25, 111, 99));
    other.setGeometry(7, 8, 50, 60);
    RegistrySettingsModule::SaveWindowPos(&other, SubKey, true);
    EXPECT_EQ(Stored("Left"), "7");
    // The window was 50 wide when saved, yet the stored 310 is untouched because only the position
    // was written.
    EXPECT_EQ(Stored("Width"), "310");
}

TEST_F(WindowPlacement, SplitterPositions) {
    FakeSplitter splitter;
    RegistrySettingsModule::LoadSplitterPos("Advanced Splitter", splitter, SubKey);
    EXPECT_EQ(splitter.m_position, 50);  // nothing stored
    splitter.m_position = 42.5f;
    RegistrySettingsModule::SaveSplitterPos("Advanced Splitter", splitter, SubKey);
    EXPECT_EQ(Stored("Advanced Splitter"), "42.5");
    // Moved away from 42.5, so that the load below has something to change; saving under another
    // name must not overwrite the first value.
    splitter.m_position = 60;
    RegistrySettingsModule::SaveSplitterPos("Other", splitter, SubKey);
    EXPECT_EQ(Stored("Other"), "60");
    RegistrySettingsModule::LoadSplitterPos("Advanced Splitter", splitter, SubKey);
    EXPECT_EQ(splitter.m_position, 42.5f);
    // 500 is a readable number, but this splitter has no clamp of its own and its setter refuses
    // it. The position from the last good load must remain each time.
    for (const char* refused : {"abc", "", "500"}) {
        Store("Advanced Splitter", refused);
        RegistrySettingsModule::LoadSplitterPos("Advanced Splitter", splitter, SubKey);  // reported, not raised
        EXPECT_EQ(splitter.m_position, 42.5f) << refused;
    }
}

// A stored position outside the range (a smaller screen since) is pulled into
// it and the correction logged, instead of an error report at every start.
TEST_F(WindowPlacement, OutOfRangeSplitterPositionIsClamped) {
    TempDir logDir;
    // A log of its own, so that the search for "Error" below sees nothing written by other tests.
    Globals::SetLogFilePath(logDir / "Test.log");
    ClampingSplitter splitter;
    Store("Advanced Splitter", "500");
    RegistrySettingsModule::LoadSplitterPos("Advanced Splitter", splitter, SubKey);
    EXPECT_EQ(splitter.m_position, 100);
    Store("Advanced Splitter", "-3");
    RegistrySettingsModule::LoadSplitterPos("Advanced Splitter", splitter, SubKey);
    EXPECT_EQ(splitter.m_position, 10);
    const std::string log = ReadFileText(logDir / "Test.log");
    // The path is switched away while logDir still exists, after the text has been read; later log
    // lines do not go to the removed directory.
    Globals::SetLogFilePath("");
    EXPECT_NE(log.find("Splitter position 500 of \"Advanced Splitter\" is out of range, using 100"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

