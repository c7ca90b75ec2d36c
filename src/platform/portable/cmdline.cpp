// Command-line splitting without shell32, whose import would pull further libraries in at start-up.
#include "platform/portable/cmdline.h"

namespace platform {

// One index moves forward through the line, first over the program name, then over one argument
// per round of the outer loop. The result has at least one element, as even an empty name is
// pushed.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        size_t end = line.find('"', i + 1);
        program = std::string(line.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
        // Without a closing quote the name takes the whole rest, leaving no arguments.
        i = end == std::string_view::npos ? line.size() : end + 1;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
    args.push_back(program);

    auto blank = [&](size_t k) { return line[k] == ' ' || line[k] == '\t'; };
    for (;;) {
        while (i < line.size() && blank(i)) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            if (line[i] == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') { ++n; ++i; }
                if (i < line.size() && line[i] == '"') {
                    // Three backslashes and a quote add one backslash and the quote; after two,
                    // the quote stays unread for the next round to toggle quoted.
                    arg.append(n / 2, '\\');
                    if (n % 2) { arg += '"'; ++i; }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // Grouping stays on after the pair, so "a""b c" is one argument, a"b c.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        // Pushed even when empty, so a lone "" still counts.
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace platform
