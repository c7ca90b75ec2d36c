// Registry writes for tests: RegCreateKeyExW / RegSetValueExW / RegDeleteTreeW.
#include "support/regwrite.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {
namespace {

// Sets single values and deletes whole keys in the 64-bit registry view, turning each failure into
// a text that names the call. Both functions turn the numeric root into a handle by way of a
// signed LONG, so that on 64-bit Windows 0x80000001 is sign-extended to 0xFFFFFFFF80000001, the
// value of the predefined handle. Keys opened here are closed before returning.
HKEY rootHandle(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root))); }

std::string errorText(LONG rc) { return platform::win32::ErrorText(static_cast<unsigned long>(rc)); }

}  // namespace

std::string SetRegistryValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                             const std::string& bytes) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(rootHandle(root), platform::win32::Widen(path).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return "RegCreateKeyExW: " + errorText(rc);
    rc = RegSetValueExW(key, platform::win32::Widen(name).c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string() : "RegSetValueExW: " + errorText(rc);
}

std::string DeleteRegistryTree(uint32_t root, const std::string& path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(rootHandle(root), platform::win32::Widen(path).c_str(), 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return "RegOpenKeyExW: " + errorText(rc);
    // RegDeleteTreeW takes no view flag, so it works on the key opened above in the 64-bit view.
    // With a null subkey it empties that key but leaves it standing.
    rc = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "RegDeleteTreeW: " + errorText(rc);
    // Removes the emptied key itself; if it has gone in the meantime, that counts as success.
    rc = RegDeleteKeyExW(rootHandle(root), platform::win32::Widen(path).c_str(), KEY_WOW64_64KEY, 0);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? std::string() : "RegDeleteKeyExW: " + errorText(rc);
}

}  // namespace testsupport
