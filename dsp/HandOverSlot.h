#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/** Lock-free hand-over of a payload from one publishing thread (a loader) to the audio thread.

    The slot owns every payload it points to. A payload lives in exactly one of current, pending or one
    retired entry, or is being freed. The publisher frees the retired payloads at the start of each publish;
    the destructor frees whatever is left.

    Two ways for the audio thread to let go of a payload:
    - park-only (texture player, sample-player banks): adoptParkOnly() and clearParkOnly() act only when a
      retired entry is free, and otherwise wait for a later block. The audio thread never frees.
    - loop player: adopt or clear first, then parkOrFree(), which frees on the audio thread only when all
      four retired entries are still taken.

    Only the audio thread changes current while the owner lives; the publisher never reads or writes it.
    Exchanges and compare-and-exchanges are sequentially consistent; the publisher's store to clearRequested
    is a release store and the audio thread loads pending and clearRequested with acquire. */
template <typename T>
class HandOverSlot
{
public:
    static constexpr int numRetired = 4;

    HandOverSlot() = default;
    ~HandOverSlot() { freeAll(); }

    /** Publishing thread (one at a time): hands a new payload over, or with null asks for silence. Frees the
        parked payloads, and a payload published earlier that the audio thread never adopted. */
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

    /** Any thread that may race the publisher (the audio thread, the block road): true when the slot holds a
        current or a pending payload. */
    bool hasCurrentOrPending() const noexcept
    {
        return current.load (std::memory_order_acquire) != nullptr || pending.load (std::memory_order_acquire) != nullptr;
    }

    /** Audio thread, park-only policy: index of the first free retired entry, or -1 when all are taken.
        Only the audio thread fills an entry, so an entry found free stays free until it does. */
    int findFreeRetired() const noexcept
    {
        for (int i = 0; i < numRetired; ++i)
            if (retired[(size_t) i].load (std::memory_order_acquire) == nullptr)
                return i;
        return -1;
    }

    /** Audio thread, park-only policy: adopts the pending payload when one waits and a retired entry is free;
        otherwise leaves everything alone so that a later block tries again. beforePark (oldPayload, newPayload)
        runs after current holds the new payload and before the old one (possibly null) is parked: the owner
        drops every reference into the old payload there (its voices), because the publisher may free it as
        soon as it is parked. Returns true when it adopted. Never frees. */
    template <typename BeforePark>
    bool adoptParkOnly (BeforePark&& beforePark) noexcept
    {
        if (pending.load (std::memory_order_acquire) == nullptr)
            return false;

        const int entry = findFreeRetired();
        if (entry < 0)
            return false;

        T* incoming = pending.exchange (nullptr);
        if (incoming == nullptr)
            return false; // a null publish took it back in the meantime

        T* old = current.exchange (incoming);
        beforePark (old, incoming);
        park (entry, old);
        return true;
    }

    bool adoptParkOnly() noexcept { return adoptParkOnly ([] (T*, T*) noexcept {}); }

    /** Audio thread, park-only policy: honours a clear request. With a current payload the request waits
        (stays set) until a retired entry is free; then current becomes null, beforePark (oldPayload, nullptr)
        runs, and the old payload is parked. A request with nothing current is simply consumed. Returns true
        when it dropped a current payload. Never frees. */
    template <typename BeforePark>
    bool clearParkOnly (BeforePark&& beforePark) noexcept
    {
        if (! clearRequested.load (std::memory_order_acquire))
            return false;

        const bool hasCurrent = current.load (std::memory_order_relaxed) != nullptr;
        const int entry = hasCurrent ? findFreeRetired() : -1;
        if (hasCurrent && entry < 0)
            return false;

        if (! clearRequested.exchange (false) || ! hasCurrent)
            return false;

        T* old = current.exchange (nullptr);
        beforePark (old, nullptr);
        park (entry, old);
        return true;
    }

    bool clearParkOnly() noexcept { return clearParkOnly ([] (T*, T*) noexcept {}); }

    /** Audio thread, loop-player policy: parks a payload that has just left current in the first free retired
        entry (0 to 3); when all four are taken it frees the payload here, the only free on the audio thread. */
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
    void park (int entry, T* old) noexcept
    {
        if (old != nullptr)
            retired[(size_t) entry].store (old, std::memory_order_release);
    }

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
