// Switching WOW64 file-system redirection off for a scope.
#pragma once

namespace platform::win32 {

// While alive, a 32-bit program on 64-bit Windows sees the real system directory instead of SysWOW64 on
// this thread. Does nothing elsewhere. Keep the scope to file queries: loading a library inside it would
// look for the 64-bit one.
class FsRedirectionOff {
public:
    FsRedirectionOff();
    ~FsRedirectionOff();
    FsRedirectionOff(const FsRedirectionOff&) = delete;
    FsRedirectionOff& operator=(const FsRedirectionOff&) = delete;

private:
    void* old_ = nullptr;
    bool disabled_ = false;
};

}  // namespace platform::win32
