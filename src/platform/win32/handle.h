// Owners for Win32 handles: closed when the owner goes, so early returns leak nothing.
#pragma once

#include <utility>

#include "platform/win32/windows.h"

namespace platform::win32 {

// Gives one handle a single, move-only owner; a traits type supplies the handle type, the value
// that means empty and the call that closes it. Ownership passes through release, which empties
// the source, so the destructor of a moved-from owner closes nothing. reset closes what is held
// before it stores the new value.
template <class Traits>
class UniqueHandle {
public:
    using Type = typename Traits::Type;

    UniqueHandle() = default;
    explicit UniqueHandle(Type h) : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // Releasing before resetting makes self-assignment harmless: h_ is already empty when
        // reset runs, so nothing is closed and the same handle goes back in.
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::invalid(); }
    Type release() { return std::exchange(h_, Traits::invalid()); }
    void reset(Type h = Traits::invalid()) {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }
    // For out-parameters: drops the current handle and gives the slot to fill.
    Type* put() {
        reset();
        return &h_;
    }

private:
    Type h_ = Traits::invalid();
};

struct FileHandleTraits {
    using Type = HANDLE;
    static Type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Type h) { ::CloseHandle(h); }
};

struct FindHandleTraits {
    using Type = HANDLE;
    static Type invalid() { return INVALID_HANDLE_VALUE; }
    // Search handles must be closed with FindClose, not CloseHandle.
    static void close(Type h) { ::FindClose(h); }
};

using FileHandle = UniqueHandle<FileHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;

}  // namespace platform::win32
