/*
 * Checks where a window's messages end up: at the installed handler, at the platform's default, or
 * at both. WindowProc finds the window by its handle, passes device notices and the stop request
 * to that window's handler, and leaves other messages to the default. The fixture's handler
 * records what it is given in seen, which tells a delivered message from one that was not.
 */
#include "velmora/window.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/messages.h"
#include "support/test_engine.h"

namespace {

namespace vp = velmora::platform;

struct Seen {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class WindowTest : public ::testing::Test {
protected:
    testsupport::TestEngine engine{44100, 2, 16, 8820};
    std::vector<Seen> seen;
    void Install(Velmora_Window& window) {
        // The handler captures the fixture, which outlives the windows local to a test body.
        window.SetHandler([this](uint32_t m, uintptr_t w, intptr_t l) {
            seen.push_back({m, w, l});
        });
    }
};

TEST_F(WindowTest, DeviceNoticesReachTheHandlerOnceWithTheirParameters) {
    Velmora_Window window;
    Install(window);
    ASSERT_TRUE(vp::Post(window.GetHandle(), vp::kMmWomDone, 7, 99));
    vp::Message message;
    ASSERT_EQ(vp::NextMessage(message, window.GetHandle()), 1);
    EXPECT_EQ(vp::Dispatch(message), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, vp::kMmWomDone);
    EXPECT_EQ(seen[0].wParam, 7u);
    EXPECT_EQ(seen[0].lParam, 99);
}

TEST_F(WindowTest, ResultsWithAndWithoutAHandler) {
    Velmora_Window window;
    const vp::WindowHandle h = window.GetHandle();
    // No handler yet: notices give 0, the stop request and others go to the default.
    for (uint32_t m : {vp::kMmWomOpen, vp::kMmWomClose, vp::kMmWomDone}) {
        EXPECT_EQ(Velmora_Window::WindowProc(h, m, 0, 0), 0) << m;
    }
    EXPECT_EQ(Velmora_Window::WindowProc(h, vp::kWmUser, 1, 2),
              vp::DefaultResult(h, vp::kWmUser, 1, 2));
    Install(window);
    // Same result as before Install: the handler is told of the stop request, but the return value
    // still matches the default's.
    EXPECT_EQ(Velmora_Window::WindowProc(h, vp::kWmUser, 1, 2),
              vp::DefaultResult(h, vp::kWmUser, 1, 2));
    EXPECT_EQ(Velmora_Window::WindowProc(h, 0x0111, 0, 0), vp::DefaultResult(h, 0x0111, 0, 0));
    ASSERT_EQ(seen.size(), 1u);  // only the stop request; 0x0111 is not passed on
    EXPECT_EQ(seen[0].message, vp::kWmUser);
}

TEST_F(WindowTest, AHandleOfNoWindowGoesToTheDefault) {
    Velmora_Window window;
    Install(window);
    // The handler sits on the real window, so a message routed there by mistake would show up in
    // seen.
    const vp::WindowHandle stranger = window.GetHandle() + 1000;
    EXPECT_EQ(Velmora_Window::WindowProc(stranger, vp::kMmWomDone, 0, 0),
              vp::DefaultResult(stranger, vp::kMmWomDone, 0, 0));
    EXPECT_TRUE(seen.empty());
}

TEST_F(WindowTest, WindowsAreFoundByHandleAndReleasedThroughTheirList) {
    auto* first = new Velmora_Window();
    auto* second = new Velmora_Window();  // as a second engine start makes
    EXPECT_NE(first->GetHandle(), second->GetHandle());
    // An exact 2 also needs the windows of earlier tests to have left the list.
    EXPECT_EQ(Velmora_Window::List().Count(), 2);
    Velmora_Window::List().ReleaseAll();
    EXPECT_EQ(Velmora_Window::List().Count(), 0);
}

}  // namespace
