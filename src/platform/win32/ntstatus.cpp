// RtlGetLastNtStatus, resolved from ntdll, which every process has loaded from its start.
#include "platform/win32/ntstatus.h"

#include "platform/win32/sysdll.h"
#include "platform/win32/windows.h"

namespace platform::win32 {
namespace {

using getStatusFn = LONG(WINAPI*)();
// Resolved as the program starts: resolving it on the first call could replace the very status asked for.
const getStatusFn getStatus = GetProc<getStatusFn>(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus");

}  // namespace

uint32_t LastNtStatus() { return getStatus ? static_cast<uint32_t>(getStatus()) : 0; }

}  // namespace platform::win32
