// The NT status behind the calling thread's last Win32 error.
#pragma once

#include <cstdint>

namespace platform::win32 {

// The thread's last NT status (RtlGetLastNtStatus of ntdll), which tells apart failures that share one
// Win32 error: a file whose deletion is pending reports access denied like one the program may not read.
// 0 where the system does not offer it.
uint32_t LastNtStatus();

}  // namespace platform::win32
