// The PE version-resource reader: a file image ("MZ" first) or, for any other input, a version-information
// block itself. Every buffer is heap memory of exactly the input's size, so AddressSanitizer reports any
// read outside it; a lookup's value must point into the block it was asked about.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "filescout/handler/filemetadata.h"
#include "fuzz_check.h"
#include "platform/portable/pe_version.h"

namespace {

// A copy of bytes in a heap block of exactly their size.
struct Exact {
    explicit Exact(std::span<const uint8_t> bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
        if (size) std::memcpy(data.get(), bytes.data(), size);
    }
    std::span<const uint8_t> span() const { return {data.get(), size}; }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The lookup as filescout calls it, checked: a reported value lies inside the block.
bool checkedQuery(std::span<const uint8_t> block, std::string_view subBlock, const void** value, uint32_t* length) {
    bool ok = platform::portable::QueryVersionValue(block, subBlock, value, length);
    if (ok) {
        auto* p = static_cast<const uint8_t*>(*value);
        FUZZ_CHECK(p >= block.data() && p <= block.data() + block.size(),
                   "value outside the block for " + std::string(subBlock));
    }
    return ok;
}

void readBlock(std::span<const uint8_t> block) {
    using namespace filescout::handler;
    auto keys = verQueryValueTranslations(block, checkedQuery);
    std::vector<std::string> tried = {"040904b0", "000004b0"};
    if (keys) tried.insert(tried.begin(), keys->begin(), keys->end());
    if (tried.size() > 8) tried.resize(8);
    for (const std::string& key : tried) {
        for (const char* name : {"ProductVersion", "FileVersion", "CompanyName"}) {
            (void)verQueryValueString(block, key, name, checkedQuery);
        }
    }
    // Odd paths: empty components, the root itself, a trailing separator, non-ASCII keys.
    for (const char* sub : {"", "\\", "\\\\VarFileInfo\\\\Translation\\", "\\StringFileInfo", "\\StringFileInfo\\\xc3\xa9"}) {
        const void* value = nullptr;
        uint32_t length = 0;
        (void)checkedQuery(block, sub, &value, &length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Exact input({data, size});
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        platform::portable::ReadAt read = [&input](uint64_t offset, std::span<uint8_t> buf) {
            if (offset > input.size || buf.size() > input.size - offset) return false;
            std::memcpy(buf.data(), input.data.get() + offset, buf.size());
            return true;
        };
        auto block = platform::portable::FindVersionResource(read, input.size);
        if (!block) return 0;
        FUZZ_CHECK(block->size() <= 0xFFFF, std::to_string(block->size()));
        Exact exact(*block);
        readBlock(exact.span());
        return 0;
    }
    readBlock(input.span());
    return 0;
}
