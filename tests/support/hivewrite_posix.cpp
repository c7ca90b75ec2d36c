// Test hives: the base block and one bin holding the root key and its security cell, then hivex's write calls.
#include <hivex.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "support/hivebytes.h"
#include "support/hivewrite.h"

namespace testsupport {
namespace {

constexpr size_t blockSize = 4096;  // the base block and the one bin are a page each
constexpr uint32_t none = 0xFFFFFFFF;

using namespace hivebytes;

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// The hive format as the registry writes it (version 1.5): cells are 8-byte aligned, a used cell's size is
// stored negated, and offsets count from the start of the first bin.
std::string emptyHive() {
    std::string file(2 * blockSize, '\0');
    const std::string rootName = "ROOT";
    const uint32_t nkAt = 0x20;                                    // first cell, after the bin header
    const uint32_t nkSize = static_cast<uint32_t>(align8(4 + 0x4C + rootName.size()));
    const uint32_t skAt = nkAt + nkSize;
    const std::string descriptor = std::string("\x01\x00\x00\x80", 4) + std::string(16, '\0');  // self-relative, empty
    const uint32_t skSize = static_cast<uint32_t>(align8(4 + 0x14 + descriptor.size()));

    WriteBaseBlock(file, nkAt, blockSize);

    const size_t bin = blockSize;
    std::memcpy(&file[bin], "hbin", 4);
    Put32(file, bin + 0x08, blockSize);

    // The root key: flags "hive entry, no delete, compressed name", no subkeys, values or class.
    size_t nk = bin + nkAt;
    Put32(file, nk, static_cast<uint32_t>(-static_cast<int32_t>(nkSize)));
    nk += 4;
    std::memcpy(&file[nk], "nk", 2);
    Put16(file, nk + 0x02, 0x2C);
    Put32(file, nk + 0x10, none);
    Put32(file, nk + 0x1C, none);
    Put32(file, nk + 0x20, none);
    Put32(file, nk + 0x28, none);
    Put32(file, nk + 0x2C, skAt);
    Put32(file, nk + 0x30, none);
    Put16(file, nk + 0x48, static_cast<uint16_t>(rootName.size()));
    std::memcpy(&file[nk + 0x4C], rootName.data(), rootName.size());

    // Its security cell, a list of one (linked to itself); new keys share it.
    size_t sk = bin + skAt;
    Put32(file, sk, static_cast<uint32_t>(-static_cast<int32_t>(skSize)));
    sk += 4;
    std::memcpy(&file[sk], "sk", 2);
    Put32(file, sk + 0x04, skAt);
    Put32(file, sk + 0x08, skAt);
    Put32(file, sk + 0x0C, 1);
    Put32(file, sk + 0x10, static_cast<uint32_t>(descriptor.size()));
    std::memcpy(&file[sk + 0x14], descriptor.data(), descriptor.size());

    // The rest of the bin is one free cell.
    const size_t freeAt = bin + skAt + skSize;
    Put32(file, freeAt, static_cast<uint32_t>(2 * blockSize - freeAt));
    return file;
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::error_code(errno, std::generic_category()).message();
}

struct hiveCloser {
    void operator()(hive_h* h) const { hivex_close(h); }
};

std::string fill(hive_h* h, hive_node_h node, const HiveKeyContent& key) {
    std::vector<hive_set_value> values;
    for (const HiveValueSpec& v : key.values) {
        hive_set_value set{const_cast<char*>(v.name.c_str()), {}, v.bytes.size(), const_cast<char*>(v.bytes.data())};
        // Types outside the enum's values (as the registry allows) are stored by their bytes.
        static_assert(sizeof set.t == sizeof v.type);
        std::memcpy(&set.t, &v.type, sizeof set.t);
        values.push_back(set);
    }
    if (!values.empty() && hivex_node_set_values(h, node, values.size(), values.data(), 0) != 0) {
        return errnoText(("values of " + key.name).c_str());
    }
    for (const HiveKeyContent& sub : key.subkeys) {
        hive_node_h child = hivex_node_add_child(h, node, sub.name.c_str());
        if (!child) return errnoText(("key " + sub.name).c_str());
        if (std::string e = fill(h, child, sub); !e.empty()) return e;
    }
    return "";
}

}  // namespace

std::string WriteEmptyHive(const std::string& path) {
    std::string bytes = emptyHive();
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.flush() ? "" : path + ": cannot write";
}

std::string WriteHive(const std::string& path, const HiveKeyContent& root) {
    if (std::string e = WriteEmptyHive(path); !e.empty()) return e;
    std::unique_ptr<hive_h, hiveCloser> h(hivex_open(path.c_str(), HIVEX_OPEN_WRITE));
    if (!h) return errnoText("hivex_open");
    if (std::string e = fill(h.get(), hivex_root(h.get()), root); !e.empty()) return e;
    if (hivex_commit(h.get(), path.c_str(), 0) != 0) return errnoText("hivex_commit");
    return "";
}

}  // namespace testsupport
