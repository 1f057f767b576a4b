/*
 * Runs the window-message layer and Thread against each other: windows are opened on one thread,
 * messages are posted or sent to them from another, and the tests check order, results and what
 * happens once a window or its thread is gone. A window belongs to the thread that opened it, and
 * its posted messages wait until that thread reads them with NextMessage and passes them to
 * Dispatch. A send instead hands back the procedure's result. Procedures report through captured
 * locals, so those locals must outlive the windows' use, and promises and joins fix the order
 * between threads.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

using namespace velmora::platform;

static_assert(kWmUser == 0x0400 && kMmWomOpen == 0x03BB && kMmWomClose == 0x03BC &&
                  kMmWomDone == 0x03BD,
              "message numbers keep their values");

// The procedure keeps a reference to `seen`, which must outlive every call to it. The vector has
// no lock, so these windows are dispatched only on the thread that reads it.
WindowHandle MakeRecorder(std::vector<Message>& seen) {
    return OpenWindow([&seen](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
        seen.push_back(Message{w, m, wp, lp});
        return intptr_t{0};
    });
}

// A thread that makes a window, then blocks without pumping until released.
class IdleOwner {
public:
    explicit IdleOwner(WindowProcedure procedure) {
        std::promise<WindowHandle> made;
        auto ready = made.get_future();
        // `made` can be captured by reference because the constructor does not return before the
        // handle arrives. `procedure` is copied, and share() turns the future into one that can be
        // copied along with the lambda.
        thread.Start([&made, procedure, released = release.get_future().share()] {
            made.set_value(OpenWindow(procedure));
            // Nothing reads messages here, so a send from another thread stays pending until the
            // window or this thread goes away.
            released.wait();
            return 0u;
        });
        window = ready.get();
    }
    ~IdleOwner() { Release(); }
    void Release() {
        // A promise may be set only once and throws the second time. The flag lets a test release
        // early and the destructor call this again.
        if (!released) release.set_value();
        released = true;
        thread.Join();
    }
    WindowHandle window = 0;

private:
    std::promise<void> release;
    // A plain bool is enough: Release runs on the test's thread in every use here, even from the
    // trigger procedure, whose window that thread opened.
    bool released = false;
    Thread thread;
};

TEST(Messages, PostedMessagesArriveInOrderFilteredByWindowThenQuit) {
    std::vector<Message> seen;
    WindowHandle a = MakeRecorder(seen);
    WindowHandle b = MakeRecorder(seen);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    Thread poster;
    poster.Start([&] {
        const WindowHandle order[] = {a, b, a, b, a};
        for (uintptr_t i = 0; i < 5; ++i) Post(order[i], kWmUser + 1, i, -static_cast<intptr_t>(i));
        return 0u;
    });
    // Joined before the first read, so all five messages are queued and the filtered reads below
    // have one possible outcome.
    poster.Join();

    // Posts 0, 2 and 4 went to a, 1 and 3 to b. Filter a takes its three in order past b's, filter
    // b then takes 1, and filter 0, which accepts any window, finds 3 left.
    struct Expect {
        WindowHandle filter, window;
        uintptr_t wParam;
    } expected[] = {{a, a, 0}, {a, a, 2}, {a, a, 4}, {b, b, 1}, {0, b, 3}};
    for (const Expect& e : expected) {
        Message msg;
        ASSERT_EQ(NextMessage(msg, e.filter), 1);
        EXPECT_EQ(msg.window, e.window);
        EXPECT_EQ(msg.message, kWmUser + 1);
        EXPECT_EQ(msg.wParam, e.wParam);
        EXPECT_EQ(msg.lParam, -static_cast<intptr_t>(e.wParam));
        Dispatch(msg);
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].window, b);
    EXPECT_EQ(seen[3].wParam, 1u);

    Post(a, kWmUser + 2, 9, 0);
    PostQuit();
    Message msg;
    EXPECT_EQ(NextMessage(msg, a), 1) << "posted messages come before the quit";
    EXPECT_EQ(msg.wParam, 9u);
    // The quit passes the filter although it belongs to no window. The result 0 is what ends a `>
    // 0` message loop.
    EXPECT_EQ(NextMessage(msg, a), 0);
    EXPECT_EQ(msg.message, kWmQuit);
    CloseWindow(a);
    CloseWindow(b);
}

TEST(Messages, SendFromAnotherThreadReturnsAfterTheOwnerHandledIt) {
    int handledValue = 0;  // written by the owner, read by the sender after the send
    std::thread::id handledOn;
    std::promise<WindowHandle> made;
    auto ready = made.get_future();
    Thread owner;
    owner.Start([&] {
        WindowHandle w = OpenWindow([&](WindowHandle, uint32_t m, uintptr_t wp, intptr_t lp) {
            // Runs on the owner's thread, so the quit lands in the owner's queue and ends the loop
            // below.
            if (m == kWmUser) PostQuit();
            handledValue = static_cast<int>(lp);
            handledOn = std::this_thread::get_id();
            return static_cast<intptr_t>(wp * 3);
        });
        made.set_value(w);
        Message msg;
        while (NextMessage(msg, 0) > 0) Dispatch(msg);
        return 0u;
    });
    WindowHandle w = ready.get();
    // The owner's procedure returns 7 * 3 = 21. Its plain variables can be read next without a
    // lock because the send does not return before the procedure has finished.
    EXPECT_EQ(Send(w, kWmUser + 7, 7, 42), 21);
    EXPECT_EQ(handledValue, 42);
    EXPECT_NE(handledOn, std::this_thread::get_id());
    // The stop request comes after the checks, since it also runs the procedure and sets
    // handledValue to 0.
    Send(w, kWmUser, 0, 0);
    EXPECT_TRUE(owner.Join());
}

TEST(Messages, SendOnTheOwnerThreadCallsTheProcedureDirectly) {
    std::thread::id handledOn;
    WindowHandle w = OpenWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t) {
        handledOn = std::this_thread::get_id();
        return static_cast<intptr_t>(wp + 1);
    });
    // No loop is running on this thread, so 4 + 1 = 5 can only come from a direct call.
    EXPECT_EQ(Send(w, kWmUser + 3, 4, 0), 5);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    PostQuit();
    Message msg;
    // A queued message would be returned ahead of the quit with result 1, so 0 shows that the send
    // left none.
    EXPECT_EQ(NextMessage(msg, 0), 0) << "nothing was queued";
    CloseWindow(w);
}

// Two choices crossed: whether the window or its whole thread goes away, and whether that happens
// before the send or while it is pending.
enum class Gone {
    DestroyedBefore,
    ThreadEndedBefore,
    DestroyedWhileWaiting,
    ThreadEndedWhileWaiting
};

TEST(Messages, SendsToWindowsThatAreGoneReturnZeroWithoutHanging) {
    for (Gone gone : {Gone::DestroyedBefore, Gone::ThreadEndedBefore, Gone::DestroyedWhileWaiting,
                      Gone::ThreadEndedWhileWaiting}) {
        SCOPED_TRACE(static_cast<int>(gone));
#ifdef _WIN32
        // Windows destroys a window on its own thread only, and that thread
        // here stays blocked until the send that waits on it returns.
        if (gone == Gone::DestroyedWhileWaiting) continue;
#endif
        // Atomic because the procedure, if it ever ran, would run on the owner's thread. Its 99
        // would also differ from the 0 expected of the sends.
        std::atomic<bool> ran{false};
        IdleOwner owner([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
            ran = true;
            return intptr_t{99};
        });
        const WindowHandle target = owner.window;
        auto makeGone = [&] {
            if (gone == Gone::DestroyedBefore || gone == Gone::DestroyedWhileWaiting) {
                CloseWindow(target);
            } else {
                // Release joins, so the owner's thread has ended by the time this returns.
                owner.Release();
            }
        };
        if (gone == Gone::DestroyedBefore || gone == Gone::ThreadEndedBefore) {
            makeGone();
            EXPECT_EQ(Send(target, kWmUser + 1, 0, 0), 0);
            EXPECT_FALSE(Post(target, kWmUser + 1, 0, 0));
        } else {
            // This thread serves sends to its own window only while it waits in its
            // own send, so when `trigger` runs, the send to the target is pending.
            WindowHandle trigger = OpenWindow([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
                makeGone();
                return intptr_t{0};
            });
            Thread helper;
            helper.Start(
                [trigger] { return static_cast<uint32_t>(Send(trigger, kWmUser + 2, 0, 0)); });
            // The helper's send to `trigger` is served inside this call. That makes the target go
            // away, and this send then ends with 0.
            EXPECT_EQ(Send(target, kWmUser + 1, 0, 0), 0);
            helper.Join();
            CloseWindow(trigger);
        }
        EXPECT_FALSE(ran);
    }
}

TEST(Messages, GetMessageWithAFilterNamingNoWindowOfThisThreadFails) {
    IdleOwner other(nullptr);
    WindowHandle mine = OpenWindow(nullptr);
    WindowHandle destroyed = OpenWindow(nullptr);
    CloseWindow(destroyed);
    // Three bad filters: a window of another thread, a closed window and a number this test was
    // never given as a handle.
    for (WindowHandle filter : {other.window, destroyed, WindowHandle{0x7FFFFFF0}}) {
        Message msg;
        EXPECT_EQ(NextMessage(msg, filter), -1) << filter;
    }
    // Destroyed while its owner waits on it: the wait ends.
    Thread destroyer;
    destroyer.Start([mine] {
        CloseWindow(mine);
        return 0u;
    });
    Message msg;
    // The close may land before this call or during it; both give -1, so the test needs no timing.
    EXPECT_EQ(NextMessage(msg, mine), -1);
    destroyer.Join();
}

TEST(Messages, DispatchWithoutAProcedureGivesTheDefaultResult) {
    WindowHandle bare = OpenWindow(nullptr);
    WindowHandle gone =
        OpenWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{7}; });
    CloseWindow(gone);
    // Three ways to have no procedure: none was given, the window is closed, or the message names
    // no window.
    for (WindowHandle w : {bare, gone, WindowHandle{0}}) {
        Message msg{w, kWmUser, 1, 2};
        EXPECT_EQ(Dispatch(msg), DefaultResult(w, kWmUser, 1, 2)) << w;
    }
    CloseWindow(bare);
}

TEST(Messages, DestroyDropsPostedMessagesAndHandlesAreNeverReused) {
    std::vector<Message> seen;
    WindowHandle first = MakeRecorder(seen);
    WindowHandle keep = MakeRecorder(seen);
    EXPECT_TRUE(Post(first, kWmUser, 1, 0));
    EXPECT_TRUE(Post(keep, kWmUser, 2, 0));
    CloseWindow(first);
    CloseWindow(first);  // twice is harmless
    EXPECT_FALSE(Post(first, kWmUser, 3, 0));
    WindowHandle next = MakeRecorder(seen);
    EXPECT_NE(next, first);
    Message msg;
    // Message 1 was dropped with its window, so the first read gives message 2.
    ASSERT_EQ(NextMessage(msg, 0), 1);
    EXPECT_EQ(msg.window, keep);
    EXPECT_EQ(msg.wParam, 2u);
    CloseWindow(keep);
    CloseWindow(next);
}

TEST(Threads, BodyResultBecomesTheExitCode) {
    Thread never;
    EXPECT_FALSE(never.Join());
    EXPECT_FALSE(never.IsRunning());

    std::promise<void> go;
    auto release = go.get_future();
    Thread worker;
    ASSERT_TRUE(worker.Start([&release] {
        release.wait();
        return 259u;
    }));
    EXPECT_TRUE(worker.IsRunning());
    // The refused body would have returned 1; the exit code 259 below shows that the first one was
    // left undisturbed. `release` holds that body back, so it is still running here.
    EXPECT_FALSE(worker.Start([] { return 1u; })) << "one body at a time";
    go.set_value();
    EXPECT_TRUE(worker.Join());
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.ExitCode(), 259u);
}

}  // namespace
