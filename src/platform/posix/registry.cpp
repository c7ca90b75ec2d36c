// The registry on hosts that have none: every open reports that it is not supported.
#include "platform/registry.h"

namespace platform::registry {
namespace {
constexpr const char* notSupported = "registry: not supported on this platform";
}

bool Available() { return false; }

void Key::reset(void* handle) { handle_ = handle; }

common::Result<Key> OpenKey(uint32_t, std::string_view, uint32_t) { return common::Fail(notSupported); }

common::Result<ValueInfo> QueryValueInfo(const Key&, std::string_view) { return common::Fail(notSupported); }

common::Result<ValueData> ReadValue(const Key&, std::string_view) { return common::Fail(notSupported); }

bool Is64BitWindows() { return false; }

bool IsWow64() { return false; }

}  // namespace platform::registry
