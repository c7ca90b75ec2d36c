// Folding registry names: any bytes fold without reading past the name, folding again changes nothing, the
// case of ASCII letters never matters (they are never part of a longer sequence), and the folded text is at
// most half as long again (a two-byte character whose representative takes three bytes).
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "fuzz_check.h"
#include "regscout/regfile/hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    std::string folded = regscout::regfile::FoldCase(name);
    FUZZ_CHECK(regscout::regfile::FoldCase(folded) == folded, fuzzcheck::show(name));
    FUZZ_CHECK(regscout::regfile::FoldCase(common::AsciiUpper(name)) == folded, fuzzcheck::show(name));
    FUZZ_CHECK(folded.size() <= name.size() + name.size() / 2, fuzzcheck::show(name));
    return 0;
}
