// Version resources on Windows through "version.dll", loaded from the system directory on first use.
#include "platform/versioninfo.h"

#include "platform/filestat.h"
#include "platform/win32/sysdll.h"
#include "platform/win32/utf.h"
#include "platform/win32/winpath.h"
#include "platform/win32/wow64fs.h"

// <windows.h> maps these names to its own ANSI/Unicode variants; here they are the portable functions.
#undef GetFileVersionInfo
#undef VerQueryValue

namespace platform {
namespace {

using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

struct VersionProcs {
    SizeFn size = nullptr;
    InfoFn info = nullptr;
    QueryFn query = nullptr;
};

// Never by bare name: a "version.dll" beside the program or in the working directory must not be loaded.
const VersionProcs& procs() {
    static const VersionProcs p = [] {
        HMODULE version = win32::LoadSystemLibrary(L"version.dll");
        VersionProcs r;
        r.size = win32::GetProc<SizeFn>(version, "GetFileVersionInfoSizeW");
        r.info = win32::GetProc<InfoFn>(version, "GetFileVersionInfoW");
        r.query = win32::GetProc<QueryFn>(version, "VerQueryValueW");
        return r;
    }();
    return p;
}

}  // namespace

std::optional<std::vector<uint8_t>> GetFileVersionInfo(std::string_view path) {
    if (IsNulDevice(path)) return std::nullopt;
    // The library is loaded here, before redirection is switched off below.
    const VersionProcs& p = procs();
    if (!p.size || !p.info) return std::nullopt;
    common::Result<std::wstring> w = win32::ToWin32Path(path, "GetFileVersionInfoSize");
    if (!w) return std::nullopt;
    win32::FsRedirectionOff realFiles;
    DWORD size = p.size(w->c_str(), nullptr);
    if (size == 0) return std::nullopt;
    std::vector<uint8_t> block(size);
    if (!p.info(w->c_str(), 0, size, block.data())) return std::nullopt;
    return block;
}

bool VerQueryValue(std::span<const uint8_t> block, std::string_view subBlock, const void** value, uint32_t* length) {
    const VersionProcs& p = procs();
    if (!p.query || block.empty()) return false;
    std::wstring name = win32::Widen(subBlock);
    LPVOID found = nullptr;
    UINT len = 0;
    if (!p.query(block.data(), name.c_str(), &found, &len)) return false;
    *value = found;
    *length = len;
    return true;
}

}  // namespace platform
