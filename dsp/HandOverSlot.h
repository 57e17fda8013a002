#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/** Lock-free hand-over of a payload from one publishing thread (a loader) to the audio thread.

    The slot owns every payload it points to. A payload lives in exactly one of current, pending or one
    retired entry. The publisher frees retired payloads before each publish; the audio thread never frees
    (park-only policy) except in the loop player when every retired entry is still taken. */
template <typename T>
class HandOverSlot
{
public:
    static constexpr int numRetired = 4;

    HandOverSlot() = default;
    ~HandOverSlot() { freeAll(); }

    /** Publishing thread (one at a time): hands a new payload over, or with null asks for silence. */
    void publish (T* payload)
    {
        for (auto& r : retired)
            delete r.exchange (nullptr);

        if (payload == nullptr)
        {
            delete pending.exchange (nullptr);
            clearRequested.store (true, std::memory_order_release);
        }
        else
        {
            clearRequested.store (false, std::memory_order_release);
            delete pending.exchange (payload);
        }
    }

    /** Audio thread: true when the slot holds a current or a pending payload. */
    bool hasCurrentOrPending() const noexcept
    {
        return current.load (std::memory_order_acquire) != nullptr || pending.load (std::memory_order_acquire) != nullptr;
    }

    /** Audio thread, park-only policy: index of the first free retired entry, or -1 when all are taken. */
    int findFreeRetired() const noexcept
    {
        for (int i = 0; i < numRetired; ++i)
            if (retired[(size_t) i].load (std::memory_order_acquire) == nullptr)
                return i;
        return -1;
    }

    /** Audio thread, loop-player policy: park the old payload in the first free entry; free it when none is. */
    void parkOrFree (T* old) noexcept
    {
        if (old == nullptr)
            return;
        for (auto& r : retired)
        {
            T* expected = nullptr;
            if (r.compare_exchange_strong (expected, old))
                return;
        }
        delete old;
    }

    std::atomic<T*> current { nullptr };
    std::atomic<T*> pending { nullptr };
    std::array<std::atomic<T*>, numRetired> retired {};
    std::atomic<bool> clearRequested { false };

private:
    void freeAll()
    {
        delete current.exchange (nullptr);
        delete pending.exchange (nullptr);
        for (auto& r : retired)
            delete r.exchange (nullptr);
    }

    HandOverSlot (const HandOverSlot&) = delete;
    HandOverSlot& operator= (const HandOverSlot&) = delete;
};
