#pragma once
// The class-wide list of live instances that every listed engine class keeps.
// Intrusive and newest first. It carries no lock: the engine lock guards every
// list once an engine runs.

#include <cstddef>
#include <cstdint>
#include <vector>

template <class T>
class InstanceList;

// Mixed into a class whose instances join an InstanceList<T>.
template <class T>
class InstanceLinks {
    friend class InstanceList<T>;

protected:
    T* prev = nullptr;  // next-newer instance; null at the head
    T* next = nullptr;  // next-older instance; null at the tail
};

template <class T>
class InstanceList {
public:
    // The instance becomes the head.
    void Link(T* item) {
        InstanceLinks<T>* links = item;
        links->prev = nullptr;
        links->next = head;
        if (head) static_cast<InstanceLinks<T>*>(head)->prev = item;
        head = item;
        ++count;
    }

    void Unlink(T* item) {
        InstanceLinks<T>* links = item;
        if (head == item) head = links->next;
        if (links->prev) static_cast<InstanceLinks<T>*>(links->prev)->next = links->next;
        if (links->next) static_cast<InstanceLinks<T>*>(links->next)->prev = links->prev;
        links->prev = links->next = nullptr;
        --count;
    }

    // Every member, newest first, into a vector the caller may reuse so that
    // a walk on the audio thread allocates only when the list has grown.
    void Snapshot(std::vector<T*>& out) const {
        out.clear();
        for (T* item = head; item; item = static_cast<InstanceLinks<T>*>(item)->next) {
            out.push_back(item);
        }
    }

    std::vector<T*> Snapshot() const {
        std::vector<T*> out;
        out.reserve(static_cast<size_t>(count));
        Snapshot(out);
        return out;
    }

    // The first member from the head for which the predicate holds, or null.
    template <class Predicate>
    T* Find(Predicate predicate) const {
        for (T* item = head; item; item = static_cast<InstanceLinks<T>*>(item)->next) {
            if (predicate(*item)) return item;
        }
        return nullptr;
    }

    // Calls visit on every member, newest first, without allocating; visit
    // must not link or unlink members.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (T* item = head; item; item = static_cast<InstanceLinks<T>*>(item)->next) visit(*item);
    }

    // Releases every member; each destructor unlinks itself.
    void ReleaseAll() {
        T* item = head;
        while (item) {
            T* older = static_cast<InstanceLinks<T>*>(item)->next;
            delete item;
            item = older;
        }
    }

    T* Head() const { return head; }
    int32_t Count() const { return count; }

private:
    T* head = nullptr;
    int32_t count = 0;
};
