// Read-only access to the Windows registry: open a key, query a value's type and size, read its data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::registry {

// Whether this platform has a registry at all; where it has none every open fails with "not supported".
bool Available();

// Owns one open key handle and closes it when it goes.
class Key {
public:
    Key() = default;
    explicit Key(void* handle) : handle_(handle) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept : handle_(other.release()) {}
    Key& operator=(Key&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Key() { reset(); }

    void* get() const { return handle_; }
    void reset(void* handle = nullptr);
    void* release() {
        void* h = handle_;
        handle_ = nullptr;
        return h;
    }
    // For out-parameters: closes what is held, then hands out the slot to be filled.
    void** put() {
        reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// Opens path (UTF-8, backslash-separated, "" for the root itself) below a predefined root handle value such
// as 0x80000002, asking for exactly mask. A path holding a NUL cannot be opened. The error is the system's text.
common::Result<Key> OpenKey(uint32_t root, std::string_view path, uint32_t mask);

struct ValueInfo {
    uint32_t type = 0;
    uint32_t size = 0;
};

// The value's type and data size, without reading the data. A name holding a NUL is never found.
common::Result<ValueInfo> QueryValueInfo(const Key& key, std::string_view name);

struct ValueData {
    uint32_t type = 0;
    std::string bytes;
};

// The value's type and all of its data, whatever its size (the buffer grows while the system asks for more).
common::Result<ValueData> ReadValue(const Key& key, std::string_view name);

// True when this process reads a 64-bit registry: always for a 64-bit build, and for a 32-bit build when it
// runs under WOW64 on 64-bit Windows (IsWow64Process). False where there is no registry.
bool Is64BitWindows();

// IsWow64Process for the current process, bound from the system directory's Kernel32.dll on first use;
// false when the call or its binding fails. A 64-bit process is never under WOW64.
bool IsWow64();

}  // namespace platform::registry
