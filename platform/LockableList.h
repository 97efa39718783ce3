#pragma once
// A list shared between threads: every access goes through LockList, which holds the list's
// lock until the returned guard goes out of scope.
#include <mutex>
#include <vector>

template <typename T> class TLockableList {
public:
    class TLocked {
    public:
        explicit TLocked(TLockableList& owner) : FLock(owner.FMutex), FItems(owner.FItems) {}
        std::vector<T>& operator*() { return FItems; }
        std::vector<T>* operator->() { return &FItems; }

    private:
        std::unique_lock<std::recursive_mutex> FLock;
        std::vector<T>& FItems;
    };

    TLocked LockList() { return TLocked(*this); }

private:
    std::recursive_mutex FMutex;
    std::vector<T> FItems;
};
