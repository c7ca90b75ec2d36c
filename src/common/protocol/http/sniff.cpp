// A subset of the WHATWG MIME Sniffing standard: markup, common file signatures, text or binary.
#include "common/protocol/http/sniff.h"

#include <algorithm>

namespace protocol::http {
namespace {

// Picks a media type from the start of a body by trying tests in a fixed order, where the first
// hit wins. DetectContentType looks for HTML and XML openings behind leading whitespace, then for
// exact prefixes and two RIFF forms at offset zero. If none fits, a single binary byte decides
// between octet-stream and plain text.
constexpr size_t sniffLen = 512;

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// The standard's "binary data bytes": control bytes that text does not contain.
bool isBinaryByte(unsigned char c) {
    // Tab, line feed, form feed, carriage return and 0x1B fall into the gaps and count as text, as
    // do bytes from 0x80 up, so UTF-8 text passes.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML tag opening, case-insensitive, ended by a blank or ">".
bool htmlTag(std::string_view data, std::string_view sig) {
    // The extra byte is the terminator checked below. It keeps the short B entry from matching a
    // BODY tag, where the next byte is O.
    if (data.size() < sig.size() + 1) return false;
    for (size_t i = 0; i < sig.size(); ++i) {
        char c = data[i];
        // Case is folded only where the signature has a capital, as in 'a' (97) - 32 = 'A' (65),
        // so table entries must be written in capitals.
        if (sig[i] >= 'A' && sig[i] <= 'Z') c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (c != sig[i]) return false;
    }
    char end = data[sig.size()];
    return end == ' ' || end == '>';
}

struct signature {
    std::string_view prefix;
    std::string_view type;
};

// Entries with a zero byte state their length, because a view made from a plain literal stops at
// the first zero. One that begins with zero would become empty and match all data.
constexpr signature exact[] = {
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {std::string_view("OggS\x00", 5), "application/ogg"},
    {"ID3", "audio/mpeg"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
    {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
};

constexpr std::string_view htmlSignatures[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

}  // namespace

std::string DetectContentType(std::string_view data) {
    data = data.substr(0, std::min(data.size(), sniffLen));

    std::string_view markup = data;
    while (!markup.empty() && isWhitespace(static_cast<unsigned char>(markup.front()))) markup.remove_prefix(1);
    for (auto sig : htmlSignatures) {
        if (htmlTag(markup, sig)) return "text/html; charset=utf-8";
    }
    if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";

    for (const auto& s : exact) {
        if (data.starts_with(s.prefix)) return std::string(s.type);
    }
    // Bytes 4 to 7 are ignored. The size test, 8 + 6 = 14 here and 8 + 4 = 12 below, comes first
    // because substr throws when its offset lies past the end.
    if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
    if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WAVE") return "audio/wave";

    // Empty input has no byte to object to and ends as plain text.
    for (char c : data) {
        if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace protocol::http
