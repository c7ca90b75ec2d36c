// WOW64 file-system redirection control, resolved from kernel32 on first use.
#include "platform/win32/wow64fs.h"

#include "platform/win32/sysdll.h"

namespace platform::win32 {
namespace {

using DisableFn = BOOL(WINAPI*)(PVOID*);
using RevertFn = BOOL(WINAPI*)(PVOID);

struct Procs {
    DisableFn disable = nullptr;
    RevertFn revert = nullptr;
};

// Resolved once, outside any redirection window; both exist from Windows XP x64 on.
const Procs& procs() {
    static const Procs p = [] {
        HMODULE kernel32 = LoadSystemLibrary(L"kernel32.dll");
        Procs r;
        r.disable = GetProc<DisableFn>(kernel32, "Wow64DisableWow64FsRedirection");
        r.revert = GetProc<RevertFn>(kernel32, "Wow64RevertWow64FsRedirection");
        if (!r.disable || !r.revert) r = {};
        return r;
    }();
    return p;
}

}  // namespace

FsRedirectionOff::FsRedirectionOff() {
    const Procs& p = procs();
    // Fails (and changes nothing) in a process that is not under WOW64.
    if (p.disable) disabled_ = p.disable(&old_) != FALSE;
}

FsRedirectionOff::~FsRedirectionOff() {
    if (disabled_) procs().revert(old_);
}

}  // namespace platform::win32
