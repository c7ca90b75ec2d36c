// The registry's grouping of key names by case: one key per unit, created or, when the registry finds one of
// the same name, opened; the key's default value records the unit that created it.
#include "support/regcase.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {

namespace {

const wchar_t* const sweepKey = L"Software\\RegscoutCaseSweep";

std::string errorText(const char* call, LONG rc) {
    return std::string(call) + ": " + platform::win32::ErrorText(static_cast<unsigned long>(rc));
}

// The unit whose key the registry gave for unit u.
std::string classOf(HKEY parent, char16_t u, char16_t& owner) {
    wchar_t name[2] = {static_cast<wchar_t>(u), 0};
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE,
                              nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return errorText("RegCreateKeyExW", rc);
    DWORD value = u;
    DWORD size = sizeof value;
    if (disposition == REG_CREATED_NEW_KEY) {
        rc = RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), size);
    } else {
        rc = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return errorText("the key's default value", rc);
    owner = static_cast<char16_t>(value);
    return {};
}

}  // namespace

std::string RegistryCaseClasses(std::vector<char16_t>& classes) {
    classes.assign(0x10000, 0);
    RegDeleteTreeW(HKEY_CURRENT_USER, sweepKey);  // left over from an interrupted run
    HKEY parent = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, sweepKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &parent, nullptr);
    if (rc != ERROR_SUCCESS) return errorText("RegCreateKeyExW", rc);
    std::string failure;
    for (unsigned u = 1; u <= 0xFFFF && failure.empty(); ++u) {
        if (u == '\\' || (u >= 0xD800 && u <= 0xDFFF)) continue;
        failure = classOf(parent, static_cast<char16_t>(u), classes[u]);
        if (!failure.empty()) failure = "unit " + std::to_string(u) + ": " + failure;
    }
    RegCloseKey(parent);
    rc = RegDeleteTreeW(HKEY_CURRENT_USER, sweepKey);
    if (failure.empty() && rc != ERROR_SUCCESS) failure = errorText("RegDeleteTreeW", rc);
    return failure;
}

}  // namespace testsupport
