// Writes a deterministic registry export of about the size asked, shaped like a machine's SOFTWARE branch
// exported by the registry editor (UTF-16LE with a byte-order mark, CR LF, keys in tree order, long hex
// values wrapped onto continuation lines), and prints one request line per probe key: "KEY<TAB>VALUE<TAB>DATA".
//   makeexport FILE MEGABYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Generates a pseudo-random registry export and streams it to a file, key by key, until the
// requested size is reached. Names, tree moves, value kinds and data all draw from this one
// generator state, so an added or dropped draw changes everything written after it. Text is built
// as ASCII and widened to UTF-16LE only in the writer, whose byte count drives both the stopping
// point and the placing of the probe keys.
uint64_t state = 0x5eed;
uint64_t next() {  // splitmix64: the same export on every machine
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
// Both ends are included, and hi must not be below lo: between(1, 3) adds 0, 1 or 2 to 1.
uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }

std::string word() {
    static const char* parts[] = {"Micro", "Soft", "Windows", "Class", "Setup", "Current", "Version", "Policy",
                                  "Shell", "Ext", "Cache", "Store", "Media", "Player", "Net", "Service"};
    std::string w;
    // The 16 must match the length of parts. No part holds a quote or backslash, so words go into
    // the export unescaped.
    for (uint64_t n = between(1, 3); n > 0; --n) w += parts[next() % 16];
    if (next() % 3 == 0) w += std::to_string(next() % 1000);
    return w;
}

std::string hex2(unsigned b) {
    const char* d = "0123456789abcdef";
    return {d[b >> 4], d[b & 15]};
}

// "name"=hex(t):bytes, wrapped the way the registry editor wraps them (lines of at most 80 characters).
std::string hexValue(const std::string& lead, const std::string& bytes) {
    std::string out = lead, line = lead;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the unsigned char cast, a byte such as 0xFF could turn negative and index far
        // outside the digit table.
        std::string item = hex2(static_cast<unsigned char>(bytes[i])) + (i + 1 < bytes.size() ? "," : "");
        // A full continuation line is 2 spaces and 25 items of 3 characters, 77 in all, and the
        // backslash makes 78. The last byte has no comma and never wraps, so it ends at 79 at
        // most.
        if (line.size() + item.size() > 77 && i + 1 < bytes.size()) {
            out += "\\\r\n  ";
            line = "  ";
        }
        out += item;
        line += item;
    }
    return out + "\r\n";
}

std::string wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

struct Writer {
    FILE* f;
    uint64_t bytes = 0;
    void put(const std::string& ascii) {
        std::string w = wide(ascii);
        std::fwrite(w.data(), 1, w.size(), f);
        bytes += w.size();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: makeexport FILE MEGABYTES\n");
        return 2;
    }
    Writer out{std::fopen(argv[1], "wb")};
    if (!out.f) {
        std::perror(argv[1]);
        return 1;
    }
    const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
    // The byte-order mark bypasses put, which would widen each of its bytes to two and count them.
    std::fwrite("\xFF\xFE", 1, 2, out.f);
    out.put("Windows Registry Editor Version 5.00\r\n\r\n");
    std::vector<std::string> path{"HKEY_LOCAL_MACHINE\\SOFTWARE"};
    std::vector<uint64_t> probesAt{target / 10, target / 2, target - target / 20};
    size_t probe = 0;
    uint64_t keys = 0;
    while (out.bytes < target) {
        // Down one level, or back up some, staying between 2 and 10 levels below SOFTWARE.
        if (path.size() < 3 || (path.size() < 10 && next() % 2 == 0)) {
            path.push_back(word());
        } else {
            // At least two elements stay, so the root and the first word below it are never
            // dropped. From 5 elements, 0 to 3 go before the new word is added.
            path.resize(path.size() - between(0, path.size() - 2));
            path.push_back(word());
        }
        std::string key;
        for (const std::string& level : path) key += (key.empty() ? "" : "\\") + level;
        out.put("[" + key + "]\r\n");
        ++keys;
        // One key takes at most one probe, and the bound check comes first because probe ends one
        // past the last threshold.
        bool isProbe = probe < probesAt.size() && out.bytes >= probesAt[probe];
        if (isProbe) {
            std::string data = "probe-" + std::to_string(probe++);
            out.put("\"ProbeValue\"=\"" + data + "\"\r\n");
            std::printf("%s\tProbeValue\t%s\n", key.c_str(), data.c_str());
        }
        for (uint64_t n = between(0, 6); n > 0; --n) {
            std::string name = next() % 8 == 0 ? "@" : "\"" + word() + "\"";
            switch (next() % 5) {
                // Two random bytes and two zero bytes give the eight digits, for example 12340000.
                case 0: out.put(name + "=dword:" + hex2(next() % 256) + hex2(next() % 256) + hex2(0) + hex2(0) + "\r\n"); break;
                case 1: {
                    // Each backslash reaches the file doubled, as the export format escapes it
                    // inside quotes.
                    std::string text = "C:\\\\Program Files\\\\" + word() + "\\\\" + word() + ".dll";
                    out.put(name + "=\"" + text + "\"\r\n");
                    break;
                }
                case 2: out.put(name + "=\"" + word() + " " + word() + "\"\r\n"); break;
                // Cases 3 and 4 both land here, so about two in five values are hex.
                default: {
                    std::string bytes;
                    bool text = next() % 2 == 0;
                    for (uint64_t k = between(8, text ? 120 : 400); k > 0; --k) {
                        bytes += text ? wide(std::string(1, static_cast<char>('a' + next() % 26)))
                                      : std::string(1, static_cast<char>(next() % 256));
                    }
                    // Text gets a two-byte UTF-16 terminator: 120 letters become 242 bytes.
                    out.put(hexValue(name + (text ? "=hex(2):" : "=hex:"), text ? bytes + std::string(2, '\0') : bytes));
                }
            }
        }
        out.put("\r\n");
    }
    std::fclose(out.f);
    // The summary goes to standard error, leaving only request lines on standard output.
    std::fprintf(stderr, "makeexport: %llu keys, %llu bytes\n", static_cast<unsigned long long>(keys),
                 static_cast<unsigned long long>(out.bytes + 2));
    return 0;
}
