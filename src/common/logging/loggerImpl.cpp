// The real logger: threshold first, then size check, message, location, and one write under the lock.
#include "common/logging/loggerImpl.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/logging/levels.h"
#include "platform/stack.h"

namespace logging {
namespace {

// The decimal digits of i, zero-filled on the left to at least wid digits.
void itoa(std::string& buf, int64_t i, int wid) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + i % 10);
        i /= 10;
        --wid;
    } while (i > 0 || wid > 0);
    while (n > 0) buf += digits[--n];
}

// What follows the last separator; a separator in first position does not count. Compilers for Windows
// may report backslashes, so both kinds separate on every target.
std::string_view shortFile(std::string_view file) {
    for (size_t i = file.size(); i-- > 1;) {
        if (file[i] == '/' || file[i] == '\\') return file.substr(i + 1);
    }
    return file;
}

}  // namespace

void formatHeader(std::string& buf, std::string_view prefix, int64_t unixNanos, std::string_view service,
                  std::string_view subs, std::string_view file, unsigned line) {
    platform::CivilTime t = platform::UtcTime(unixNanos);
    buf += prefix;
    itoa(buf, t.year, 4);
    buf += '/';
    itoa(buf, t.month, 2);
    buf += '/';
    itoa(buf, t.day, 2);
    buf += ' ';
    itoa(buf, t.hour, 2);
    buf += ':';
    itoa(buf, t.minute, 2);
    buf += ':';
    itoa(buf, t.second, 2);
    buf += ' ';
    buf += service;
    buf += ' ';
    buf += subs;
    buf += ' ';
    buf += shortFile(file);
    buf += ':';
    itoa(buf, line, -1);
    buf += ": ";
}

loggerImpl::loggerImpl(Config config, std::shared_ptr<LogWriter> w, Clock clock)
    : config(std::move(config)), threshold(this->config.AllowedLogLevel), w(std::move(w)), clock(clock) {}

int loggerImpl::callDepthShift() const {
    // A call depth below the default would point into the logger itself; such values show the statement.
    return config.CallDepth > 0 ? std::max(0, config.CallDepth - defaultCallDepth) : 0;
}

loggerImpl::location loggerImpl::resolved(const std::vector<uintptr_t>& frames) {
    if (!frames.empty()) {
        auto frame = platform::ResolveReturnAddress(frames.front());
        if (frame && frame->line > 0 && !frame->file.empty()) return {frame->file, static_cast<unsigned>(frame->line)};
    }
    return {"???", 0};
}

// The capture of a moved location is made in the body of log, logf and Output themselves: the front ends
// are inlined into the logging statement, so the frame above this one is that statement's function, and
// each further frame is one call level out.
[[gnu::noinline]] void loggerImpl::log(LogLevel level, int layer, std::string_view txid, std::source_location loc,
                                       std::span<const common::Arg> v) {
    if (level > threshold.load(std::memory_order_relaxed)) return;
    int shift = layer - 1 + callDepthShift();
    location where = shift > 0 ? resolved(platform::CaptureStack(1 + shift, 1)) : at(loc);
    if (config.MaxFileSizeInMB != 0) (void)w->TruncateOrRotate();

    std::string message(levelName(level));
    // Operands are separated by a blank only where neither side is a text; the level name is a text.
    bool previousIsText = true;
    for (const auto& arg : v) {
        bool isText = arg.kind() == common::Arg::Kind::Text;
        if (!previousIsText && !isText) message += ' ';
        message += arg.Text();
        previousIsText = isText;
    }
    (void)emit(clock(), where, txid, message);
}

[[gnu::noinline]] void loggerImpl::logf(LogLevel level, int layer, std::string_view txid, std::source_location loc,
                                        std::string_view format, std::span<const common::Arg> v) {
    if (level > threshold.load(std::memory_order_relaxed)) return;
    int shift = layer - 1 + callDepthShift();
    location where = shift > 0 ? resolved(platform::CaptureStack(1 + shift, 1)) : at(loc);
    if (config.MaxFileSizeInMB != 0) (void)w->TruncateOrRotate();

    std::vector<common::Arg> args;
    args.reserve(v.size() + 1);
    args.emplace_back(levelName(level));
    args.insert(args.end(), v.begin(), v.end());
    std::string fullFormat = "%s ";
    fullFormat += format;
    (void)emit(clock(), where, txid, common::Sprintf(fullFormat, args));
}

[[gnu::noinline]] common::Status loggerImpl::Output(int calldepth, std::string_view subs, std::string_view s,
                                                    std::source_location loc) {
    int64_t now = clock();
    int shift = calldepth - 1;
    location where = shift > 0 ? resolved(platform::CaptureStack(1 + shift, 1)) : at(loc);
    return emit(now, where, subs, s);
}

namespace {
constexpr size_t maxKeptLine = 64 * 1024;
}  // namespace

common::Status loggerImpl::emit(int64_t now, const location& where, std::string_view subs, std::string_view s) {
    std::lock_guard lock(mu);
    buf.clear();
    formatHeader(buf, prefix, now, config.ServiceName, subs, where.file, where.line);
    // One record is one line: a line break inside the message (from a path or a task input, say) is written
    // as \n or \r, so outside input can never start a line that looks like a record of its own.
    bool endsWithLineFeed = !s.empty() && s.back() == '\n';
    if (endsWithLineFeed) s.remove_suffix(1);
    for (char c : s) {
        if (c == '\n') buf += "\\n";
        else if (c == '\r') buf += "\\r";
        else buf += c;
    }
    buf += '\n';
    // Asked at every line, so a stream set after this logger was made is used.
    auto out = w->Get();
    if (!out) return common::Fail("log writer has no output stream");
    common::Status written = out->Write(buf);
    // A line as long as a whole task input is let go, not kept for the short lines after it.
    if (buf.capacity() > maxKeptLine) std::string().swap(buf);
    return written;
}

bool loggerImpl::IsLogLevel(LogLevel level) const { return level <= threshold.load(std::memory_order_relaxed); }

void loggerImpl::SetLogLevel(LogLevel level) { threshold.store(level, std::memory_order_relaxed); }

Entry loggerImpl::WithTransaction(std::string_view value) { return Entry{Clone(), std::string(value), 0}; }

Entry loggerImpl::WithTransactionAndLayer(std::string_view value, int layer) {
    return Entry{Clone(), std::string(value), layer};
}

common::Result<int64_t> loggerImpl::Write(common::Reader& reader) {
    std::lock_guard lock(mu);
    auto out = w->Get();
    if (!out) return common::Fail("log writer has no output stream");
    int64_t copied = 0;
    char chunk[8192];
    for (;;) {
        size_t n = TRY(reader.Read(chunk));
        if (n == 0) return copied;
        TRY(out->Write(std::string_view(chunk, n)));
        copied += static_cast<int64_t>(n);
    }
}

std::shared_ptr<Logger> loggerImpl::Clone() const {
    Config copy = config;
    copy.AllowedLogLevel = threshold.load(std::memory_order_relaxed);
    return std::make_shared<loggerImpl>(std::move(copy), w, clock);
}

}  // namespace logging
