// Manifests through the activation-context calls, as the loader reads them when a program starts.
#include "support/manifest.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {
namespace {

// Has Windows parse a program's manifest and returns the run level and supported system ids it
// found. One activation context is created from the program's resource, queried twice and
// released. The queries are independent: if one fails, its error text is set and the other's
// result is still returned. The error pointer must be valid, and its string is left alone when all
// calls succeed.
std::string guidText(const GUID& g) {
    // The text takes 38 characters and the terminating zero, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace

std::optional<SystemManifest> ReadManifestWithSystem(const std::string& program, std::string* error) {
    // Kept in a variable because request holds only a pointer to it, which must stay valid through
    // CreateActCtxW.
    std::wstring source = platform::win32::Widen(program);
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = source.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    if (context == INVALID_HANDLE_VALUE) {
        *error = "CreateActCtxW failed: " + std::to_string(GetLastError());
        // An empty manifest rather than nullopt, which callers take to mean that the system has no
        // reader.
        return SystemManifest{};
    }
    SystemManifest manifest;
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    if (QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, nullptr)) {
        manifest.runLevel = static_cast<int>(level.RunLevel);
    } else {
        *error = "run level not readable: " + std::to_string(GetLastError());
    }
    // Newer systems add a 64-bit field to each element, which also moves the array to offset 8; the
    // returned size tells which layout this system uses.
    unsigned char buffer[4096] = {};
    SIZE_T size = 0;
    if (QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof buffer, &size)) {
        DWORD count = 0;
        std::memcpy(&count, buffer, sizeof count);
        for (auto [offset, stride] : {std::pair<size_t, size_t>{4, 20}, {8, 32}}) {
            // Three elements take 4 + 3 * 20 = 64 bytes in one layout and 8 + 3 * 32 = 104 in the
            // other. No count gives both the same size, so at most one layout matches.
            if (count == 0 || size != offset + count * stride) continue;
            for (DWORD i = 0; i < count; ++i) {
                GUID id;
                // Copied out because the byte buffer does not promise the alignment a GUID needs.
                std::memcpy(&id, buffer + offset + i * stride, sizeof id);
                manifest.supportedOs.push_back(guidText(id));
            }
        }
    } else {
        *error = "compatibility not readable: " + std::to_string(GetLastError());
    }
    ReleaseActCtx(context);
    return manifest;
}

}  // namespace testsupport
