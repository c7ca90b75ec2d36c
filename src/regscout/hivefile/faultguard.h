// Reads of a mapped file that may be cut short under the program: a fault becomes a return value, not a signal.
#pragma once

namespace regscout::hivefile {

// Calls fn(context) and returns true when it ran to its end, false when it touched a page of a mapped file
// that no longer exists (SIGBUS: the file was truncated after it was mapped). On a fault fn's frames are left
// by a jump, so fn and what it calls must own nothing that needs destroying; and state that fn's callees were
// changing (a lock they held, a list half built) is lost, so the caller must not use that file again.
bool RunGuarded(void (*fn)(void*), void* context);

// RunGuarded for a callable, which the caller keeps alive.
template <class F>
bool Guarded(F& call) {
    return RunGuarded([](void* c) { (*static_cast<F*>(c))(); }, &call);
}

}  // namespace regscout::hivefile
