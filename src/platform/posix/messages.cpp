#include "platform/messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::platform {
namespace {

struct Queue;

// A message sent from another thread, waiting for the owner thread to run it.
struct SentCall {
    Message message;
    intptr_t result = 0;
    bool finished = false;
    std::shared_ptr<Queue> sender;  // woken when the call has finished
};

struct Window {
    WindowHandle handle = 0;
    WindowProcedure procedure;  // set at creation, never changed
    std::shared_ptr<Queue> owner;
};

// One thread's message queue. Every field is guarded by Registry::lock.
struct Queue {
    std::condition_variable wake;  // a post, a send, a finished call or a destroyed window
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    bool quit = false;
};

struct Registry {
    // One lock for every window, queue and sent call: messages are few (tens a
    // second), and one lock keeps destroy and thread end free of races.
    std::mutex lock;
    std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows;
    WindowHandle lastHandle = 0;
};

// Never destroyed, so threads ending during process exit can still retire their queues.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

void RetireQueue(const std::shared_ptr<Queue>& queue) noexcept;

// The calling thread's queue, made on first use and retired when the thread ends.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue) RetireQueue(queue);
    }
};
thread_local QueueHolder currentQueue;

const std::shared_ptr<Queue>& CurrentQueue() {
    if (!currentQueue.queue) currentQueue.queue = std::make_shared<Queue>();
    return currentQueue.queue;
}

std::shared_ptr<Window> FindLocked(WindowHandle handle) {
    Registry& registry = TheRegistry();
    auto found = registry.windows.find(handle);
    return found == registry.windows.end() ? nullptr : found->second;
}

void FinishLocked(SentCall& call, intptr_t result) {
    call.result = result;
    call.finished = true;
    call.sender->wake.notify_all();
}

// Releases the calls waiting in queue for window (0: for any window) with result 0.
void ReleaseSendsLocked(Queue& queue, WindowHandle window) {
    for (auto it = queue.sent.begin(); it != queue.sent.end();) {
        if (window != 0 && (*it)->message.window != window) {
            ++it;
            continue;
        }
        FinishLocked(**it, 0);
        it = queue.sent.erase(it);
    }
}

intptr_t Invoke(const Window& window, const Message& m) {
    if (!window.procedure) return DefaultResult(m.window, m.message, m.wParam, m.lParam);
    return window.procedure(m.window, m.message, m.wParam, m.lParam);
}

// Runs the oldest call sent to this thread. The lock is held on entry and on
// return, and released while the procedure runs.
void RunSentLocked(std::unique_lock<std::mutex>& held, Queue& queue) {
    std::shared_ptr<SentCall> call = std::move(queue.sent.front());
    queue.sent.pop_front();
    std::shared_ptr<Window> window = FindLocked(call->message.window);
    intptr_t result = 0;
    if (window) {
        held.unlock();
        try {
            result = Invoke(*window, call->message);
        } catch (...) {
            held.lock();
            FinishLocked(*call, 0);
            throw;
        }
        held.lock();
    }
    FinishLocked(*call, result);
}

// A thread ends: its windows are destroyed, senders waiting on it are released
// and its posted messages dropped. Allocates nothing, so it cannot fail at
// thread exit: windows go one at a time, each released after the lock.
void RetireQueue(const std::shared_ptr<Queue>& queue) noexcept {
    Registry& registry = TheRegistry();
    for (;;) {
        std::shared_ptr<Window> gone;  // released after the lock
        std::lock_guard<std::mutex> held(registry.lock);
        auto it = registry.windows.begin();
        while (it != registry.windows.end() && it->second->owner != queue) ++it;
        if (it == registry.windows.end()) {
            ReleaseSendsLocked(*queue, 0);
            queue->posted.clear();
            return;
        }
        gone = std::move(it->second);
        registry.windows.erase(it);
        gone->owner.reset();
    }
}

}  // namespace

WindowHandle OpenWindow(WindowProcedure procedure) {
    try {
        auto window = std::make_shared<Window>();
        window->procedure = std::move(procedure);
        window->owner = CurrentQueue();
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> held(registry.lock);
        window->handle = ++registry.lastHandle;
        registry.windows.emplace(window->handle, window);
        return window->handle;
    } catch (...) {
        return 0;
    }
}

void CloseWindow(WindowHandle handle) {
    std::shared_ptr<Window> window;  // its procedure is released after the lock
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> held(registry.lock);
    auto found = registry.windows.find(handle);
    if (found == registry.windows.end()) return;
    window = std::move(found->second);
    registry.windows.erase(found);
    Queue& owner = *window->owner;
    for (auto it = owner.posted.begin(); it != owner.posted.end();) {
        it = it->window == handle ? owner.posted.erase(it) : it + 1;
    }
    ReleaseSendsLocked(owner, handle);
    owner.wake.notify_all();  // a NextMessage filtered on this window returns
}

bool Post(WindowHandle handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> held(registry.lock);
    std::shared_ptr<Window> window = FindLocked(handle);
    if (!window) return false;
    try {
        window->owner->posted.push_back(Message{handle, message, wParam, lParam});
    } catch (...) {
        return false;
    }
    window->owner->wake.notify_all();
    return true;
}

intptr_t Send(WindowHandle handle, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const std::shared_ptr<Queue>& self = CurrentQueue();
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> held(registry.lock);
    std::shared_ptr<Window> window = FindLocked(handle);
    if (!window) return 0;
    if (window->owner == self) {
        held.unlock();
        return Invoke(*window, Message{handle, message, wParam, lParam});
    }
    auto call = std::make_shared<SentCall>();
    call->message = Message{handle, message, wParam, lParam};
    call->sender = self;
    window->owner->sent.push_back(call);
    window->owner->wake.notify_all();
    window.reset();
    // While waiting, this thread serves what is sent to its own windows, so two
    // threads sending to each other do not block each other.
    while (!call->finished) {
        if (!self->sent.empty()) {
            RunSentLocked(held, *self);
            continue;
        }
        self->wake.wait(held);
    }
    return call->result;
}

int NextMessage(Message& out, WindowHandle filter) {
    const std::shared_ptr<Queue>& self = CurrentQueue();
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> held(registry.lock);
    for (;;) {
        if (filter != 0) {
            std::shared_ptr<Window> window = FindLocked(filter);
            if (!window || window->owner != self) return -1;
        }
        if (!self->sent.empty()) {
            RunSentLocked(held, *self);
            continue;
        }
        for (auto it = self->posted.begin(); it != self->posted.end(); ++it) {
            if (filter != 0 && it->window != filter) continue;
            out = *it;
            self->posted.erase(it);
            return 1;
        }
        if (self->quit) {
            self->quit = false;
            out = Message{0, kWmQuit, 0, 0};
            return 0;
        }
        self->wake.wait(held);
    }
}

intptr_t Dispatch(const Message& message) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard<std::mutex> held(TheRegistry().lock);
        window = FindLocked(message.window);
    }
    if (!window)
        return DefaultResult(message.window, message.message, message.wParam, message.lParam);
    return Invoke(*window, message);
}

void PostQuit() {
    const std::shared_ptr<Queue>& self = CurrentQueue();
    std::lock_guard<std::mutex> held(TheRegistry().lock);
    self->quit = true;
    self->wake.notify_all();
}

intptr_t DefaultResult(WindowHandle, uint32_t, uintptr_t, intptr_t) { return 0; }

}  // namespace velmora::platform
