// Stack capture with backtrace() and naming through the dynamic symbol table (executables link with -rdynamic).
#include "platform/stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <cstdlib>
#include <memory>

namespace platform {

[[gnu::noinline]] std::vector<uintptr_t> CaptureStack(int skip, int max) {
    if (max <= 0) return {};
    // One more slot for this function's own frame, which backtrace() reports first.
    std::vector<void*> raw(static_cast<size_t>(skip + max + 1));
    int n = backtrace(raw.data(), static_cast<int>(raw.size()));
    std::vector<uintptr_t> out;
    for (int i = skip + 1; i < n; ++i) out.push_back(reinterpret_cast<uintptr_t>(raw[static_cast<size_t>(i)]));
    return out;
}

std::optional<StackFrame> ResolveReturnAddress(uintptr_t address) {
    if (address == 0) return std::nullopt;
    // A return address may be the first byte after a call that ends its function; one byte back stays inside.
    uintptr_t pc = address - 1;
    Dl_info info{};
    const ElfW(Sym)* symbol = nullptr;
    if (dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&symbol)), RTLD_DL_SYMENT) == 0 ||
        info.dli_sname == nullptr || symbol == nullptr) {
        return std::nullopt;
    }
    // dladdr names the nearest exported symbol below the address, which for a local function is some
    // other function; only a symbol whose extent covers the address names it truly.
    auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (symbol->st_size == 0 || pc < start || pc - start >= symbol->st_size) return std::nullopt;

    StackFrame frame;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                     std::free);
    frame.function = status == 0 && demangled ? demangled.get() : info.dli_sname;
    frame.file = info.dli_fname ? info.dli_fname : "";
    return frame;
}

}  // namespace platform
