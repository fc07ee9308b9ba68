#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorRecord.h"
#include "MSubclass.h"
#include "MessageWindow.h"
#include "NetTestSupport.h"
#include "support/RaisedError.h"

namespace {
struct Hook : ISubclass {
    std::string name;
    std::vector<std::string>* trace;
    int32_t response;
    intptr_t result;
    Hook(std::string n, std::vector<std::string>* t, int32_t r = PreviousFirst, intptr_t res = 0)
        : name(std::move(n)), trace(t), response(r), result(res) {}
    int32_t MsgResponse() override { return response; }
    intptr_t WindowProc(int32_t, uint32_t msg, intptr_t, intptr_t) override {
        trace->push_back(name + ":" + std::to_string(msg));
        return result;
    }
};
}  // namespace

TEST(MessageWindow, HooksRunInOrderAroundThePreviousProcedure) {
    MessageWindow window;
    std::vector<std::string> trace;
    Win::SetWindowProc(window.hWnd(), [&](int32_t, uint32_t msg, intptr_t, intptr_t) -> intptr_t {
        trace.push_back("previous:" + std::to_string(msg));
        return 7;
    });
    Hook first("first", &trace, ISubclass::PreviousFirst, 1), second("second", &trace, ISubclass::PreviousFirst, 2);
    MSubclass::AddMessageHandler(&first, window.hWnd(), 13458);
    MSubclass::AddMessageHandler(&second, window.hWnd(), 13458);
    EXPECT_EQ(ErrorNumberOf([&] { MSubclass::AddMessageHandler(&first, window.hWnd(), 13458); }),
              static_cast<int32_t>(0x8004331A));
    EXPECT_EQ(ErrorNumberOf([&] { MSubclass::AddMessageHandler(&first, 12345677, 1); }),
              static_cast<int32_t>(0x8004331B));

    EXPECT_EQ(Win::SendMessage(window.hWnd(), 13458, 0, 0), 2);
    EXPECT_EQ(trace, (std::vector<std::string>{"previous:13458", "first:13458", "second:13458"}));
    trace.clear();
    EXPECT_EQ(Win::SendMessage(window.hWnd(), 99, 0, 0), 7);  // nobody asked for it
    EXPECT_EQ(trace, std::vector<std::string>{"previous:99"});

    // A posted message arrives later, from the loop.
    trace.clear();
    EXPECT_TRUE(Win::PostMessage(window.hWnd(), 13458, 5, 0));
    EXPECT_TRUE(trace.empty());
    ASSERT_TRUE(WaitUntil([&] { return trace.size() == 3; }));

    MSubclass::RemoveMessageHandler(&first, window.hWnd(), 13458);
    MSubclass::RemoveMessageHandler(&second, window.hWnd(), 13458);
    trace.clear();
    EXPECT_EQ(Win::SendMessage(window.hWnd(), 13458, 0, 0), 7);  // the window is as before
    EXPECT_EQ(trace, std::vector<std::string>{"previous:13458"});
}

TEST(MessageWindow, HandlerOnlySkipsThePreviousProcedureAndRestoreAllPutsItBack) {
    MessageWindow window;
    window.SetTitle("SocketServer (auto-create)");
    window.SetParent(42);
    EXPECT_EQ(window.Parent(), 42);
    std::vector<std::string> trace;
    Win::SetWindowProc(window.hWnd(), [&](int32_t, uint32_t, intptr_t, intptr_t) -> intptr_t {
        trace.push_back("previous");
        return 0;
    });
    Hook only("only", &trace, ISubclass::HandlerOnly, 1);
    MSubclass::AddMessageHandler(&only, window.hWnd(), 22);
    EXPECT_EQ(Win::SendMessage(window.hWnd(), 22, 0, 0), 1);
    EXPECT_EQ(trace, std::vector<std::string>{"only:22"});
    MSubclass::RestoreAllWindowProcs();
    trace.clear();
    Win::SendMessage(window.hWnd(), 22, 0, 0);
    EXPECT_EQ(trace, std::vector<std::string>{"previous"});
}
