// Loading system libraries from the system directory only.
#pragma once

#include "platform/win32/windows.h"

namespace platform::win32 {

// Loads the named library from the system directory and nowhere else, so that a library of the same
// name placed beside the program or in the working directory is never picked up. Null on failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

// A procedure of a loaded library as the given function pointer type, or null.
template <class Fn>
Fn GetProc(HMODULE module, const char* name) {
    if (!module) return nullptr;
    // void(*)() converts to any function pointer type without a cast-function-type warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace platform::win32
