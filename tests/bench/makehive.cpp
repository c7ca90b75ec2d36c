// Builds the benchmark hives, laid out as the registry writes them (16 KiB bins, lh leaves of at most 500
// entries under an ri index, through tests/support/hivebytes.h), so that lookups take the paths they take in a
// real hive. Every hive holds the keys the benchmark asks for: Wide\Key29999 and Data\Key1499 with its 60
// values of 1 KiB (Value00 .. Value59).
//   makehive FILE [full|small|1mb|1gb]
// full (default, about 100 MB): Wide with 30,000 subkeys, Data with 1,500 subkeys of 60 values each.
// small: only the keys asked for. 1mb: 10 subkeys of Wide and 15 of Data. 1gb: Data with 16,000 subkeys.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/hivebytes.h"

namespace {

using namespace testsupport::hivebytes;

std::u16string numbered(const char* prefix, size_t n, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%0*zu", prefix, width, n);
    return std::u16string(buf, buf + std::strlen(buf));
}

KeySpec dataKey(size_t i) {
    KeySpec k{numbered("Key", i, 4), {}, {}};
    for (size_t v = 0; v < 60; ++v) {
        k.values.push_back({numbered("Value", v, 2), 3 /* REG_BINARY */, std::string(1024, static_cast<char>('a' + (i + v) % 26))});
    }
    return k;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "full";
    size_t wideFrom = 0, dataFrom = 0, dataTo = 1500;
    if (argc < 2 || argc > 3 || (mode != "full" && mode != "small" && mode != "1mb" && mode != "1gb")) {
        std::fprintf(stderr, "usage: makehive FILE [full|small|1mb|1gb]\n");
        return 2;
    }
    if (mode == "small") wideFrom = 29999, dataFrom = 1499;
    if (mode == "1mb") wideFrom = 29990, dataFrom = 1485;
    if (mode == "1gb") dataTo = 16000;
    KeySpec root{u"ROOT", {}, {}};
    KeySpec data{u"Data", {}, {}};
    if (dataFrom > 0) data.subkeys.push_back(dataKey(1499));
    for (size_t i = dataFrom; i < dataTo; ++i) {
        if (dataFrom == 0 || i != 1499) data.subkeys.push_back(dataKey(i));
    }
    KeySpec wide{u"Wide", {}, {}};
    for (size_t i = wideFrom; i < 30000; ++i) wide.subkeys.push_back({numbered("Key", i, 5), {}, {}});
    root.subkeys.push_back(std::move(data));
    root.subkeys.push_back(std::move(wide));
    const std::string file = WriteHiveBytes(root, {}, 16384);

    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "makehive: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "makehive: %s: %zu bytes\n", mode.c_str(), file.size());
    return 0;
}
