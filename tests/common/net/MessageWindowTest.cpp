#include <gtest/gtest.h>

#include <memory>

#include "MessageWindow.h"

// A window is a token of its owner's life: a window while its object lives,
// and its handle never names a later window.
TEST(MessageWindow, IsAWindowWhileItLivesAndItsHandleIsNeverReused) {
    auto window = std::make_unique<MessageWindow>();
    const int32_t handle = window->hWnd();
    EXPECT_NE(handle, 0);
    EXPECT_TRUE(Win::IsWindow(handle));
    window.reset();
    EXPECT_FALSE(Win::IsWindow(handle));
    for (int i = 0; i < 100; ++i) {
        const MessageWindow later;
        EXPECT_NE(later.hWnd(), handle);
        EXPECT_TRUE(Win::IsWindow(later.hWnd()));
    }
    EXPECT_FALSE(Win::IsWindow(handle));
    EXPECT_FALSE(Win::IsWindow(0));
}
