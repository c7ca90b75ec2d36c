// The Sysnative alias mapped to the system directory: which paths are the alias and what they become.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/portable/sysnative.h"

namespace {

using platform::portable::SysnativeToSystem32;

TEST(FilescoutSysnative, MapsOnlyTheAliasDirectlyBelowTheWindowsDirectory) {
    struct Case {
        const wchar_t* path;
        const wchar_t* windowsDir;
        bool underWow64;
        std::optional<std::wstring> want;
    } cases[] = {
        {L"C:\\Windows\\Sysnative\\drivers\\etc\\hosts", L"C:\\Windows", true, L"C:\\Windows\\System32\\drivers\\etc\\hosts"},
        {L"C:\\Windows\\Sysnative", L"C:\\Windows", true, L"C:\\Windows\\System32"},
        {L"C:\\Windows\\Sysnative\\", L"C:\\Windows", true, L"C:\\Windows\\System32\\"},
        // Letter case of either part, as Windows compares names.
        {L"c:\\WINDOWS\\sysNATIVE\\Kernel32.dll", L"C:\\Windows", true, L"c:\\WINDOWS\\System32\\Kernel32.dll"},
        {L"C:\\windows\\sysnative\\x", L"C:\\WINDOWS\\", true, L"C:\\windows\\System32\\x"},
        // Forward slashes and repeated separators, which the system takes like one backslash.
        {L"C:/Windows/Sysnative/x.dll", L"C:\\Windows", true, L"C:/Windows/System32/x.dll"},
        {L"C:\\Windows\\\\Sysnative/x", L"C:\\Windows", true, L"C:\\Windows\\\\System32/x"},
        // The verbatim and device forms keep their prefix; in the verbatim form "/" is no separator.
        {L"\\\\?\\C:\\Windows\\Sysnative\\x.dll", L"C:\\Windows", true, L"\\\\?\\C:\\Windows\\System32\\x.dll"},
        {L"\\\\.\\C:\\Windows\\Sysnative\\x.dll", L"C:\\Windows", true, L"\\\\.\\C:\\Windows\\System32\\x.dll"},
        {L"\\\\?\\C:\\Windows/Sysnative\\x.dll", L"C:\\Windows", true, std::nullopt},
        // Another Windows directory.
        {L"D:\\WinNT\\Sysnative\\x", L"D:\\WinNT", true, L"D:\\WinNT\\System32\\x"},
        {L"C:\\Windows\\Sysnative\\x", L"D:\\WinNT", true, std::nullopt},
        // Not under WOW64: a 64-bit or 32-bit-only system has no alias to stand in for.
        {L"C:\\Windows\\Sysnative\\x", L"C:\\Windows", false, std::nullopt},
        // Only the directory directly below the Windows directory, and only that whole name.
        {L"C:\\Windows\\Temp\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows\\SysnativeX\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows\\Sysnativ", L"C:\\Windows", true, std::nullopt},
        {L"C:\\WindowsOld\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows\\System32\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows\\", L"C:\\Windows", true, std::nullopt},
        // Relative and drive-relative forms are not full paths; the caller passes full ones.
        {L"Windows\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"C:Windows\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"\\\\server\\share\\Windows\\Sysnative\\x", L"C:\\Windows", true, std::nullopt},
        {L"", L"C:\\Windows", true, std::nullopt},
        {L"C:\\Windows\\Sysnative\\x", L"", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)) + " in " + testing::PrintToString(std::wstring(c.windowsDir)));
        EXPECT_EQ(SysnativeToSystem32(c.path, c.windowsDir, c.underWow64), c.want);
    }
}

}  // namespace
