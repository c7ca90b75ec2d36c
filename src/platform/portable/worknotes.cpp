// The notes of where the work's threads are: one slot per thread, written by its thread alone under the
// slot's lock, which is never held across a call that may wait, so that the reader at the deadline copies a
// note whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/workhelper.h"

namespace platform {
namespace {

// A walk has at most 32 threads; the item's own thread and a few spare besides.
constexpr size_t slotCount = 40;
// A note keeps the end of a longer path: the end tells where.
constexpr size_t noteBytes = 2000;

struct slot {
    std::atomic<uint32_t> taken;  // 0 free, 1 held by a thread
    std::mutex mu;                // over the note
    int64_t since;                // steady clock, ns, when the note was written; 0: no note
    uint32_t size;
    char path[noteBytes];
};

struct area {
    slot slots[slotCount];
};

area notes;

// The calling thread's slot while it has a note standing. Taken with the note and given back with it: a
// thread-local object with a destructor would run at the thread's end, which some C++ runtimes (mingw's)
// do after the thread's storage has gone.
thread_local slot* mine = nullptr;

slot* take() {
    for (slot& s : notes.slots) {
        uint32_t free = 0;
        if (s.taken.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) return &s;
    }
    return nullptr;  // more threads than slots: this one notes nothing
}

void write(slot* s, const char* text, size_t size) {
    if (size > noteBytes) {
        text += size - noteBytes;
        size = noteBytes;
    }
    int64_t now = size ? std::chrono::steady_clock::now().time_since_epoch().count() : 0;
    std::lock_guard lock(s->mu);
    if (size) std::memcpy(s->path, text, size);
    s->size = static_cast<uint32_t>(size);
    s->since = now;
}

}  // namespace

void NoteWhere(std::string_view path) {
    if (!mine) mine = take();
    if (mine) write(mine, path.data(), path.size());
}

void ClearWhere() {
    if (!mine) return;
    write(mine, nullptr, 0);
    mine->taken.store(0, std::memory_order_release);
    mine = nullptr;
}

std::string StuckWhere() {
    std::string best;
    int64_t bestSince = 0;
    for (slot& s : notes.slots) {
        std::lock_guard lock(s.mu);
        if (s.since != 0 && s.size > 0 && (best.empty() || s.since < bestSince)) {
            best.assign(s.path, std::min<uint32_t>(s.size, noteBytes));
            bestSince = s.since;
        }
    }
    return best;
}

}  // namespace platform
