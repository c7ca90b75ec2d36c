// In-memory readers, the read-to-end helper and the deadline error.
#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

class deadlineExceeded final : public ErrorValue {
public:
    std::string Error() const override { return "read: deadline exceeded"; }
};

}  // namespace

Error DeadlineExceeded() {
    static const Error exceeded(std::make_shared<const deadlineExceeded>());
    return exceeded;
}

bool IsDeadlineExceeded(const Error& error) { return error.As<deadlineExceeded>() != nullptr; }

Result<size_t> StringReader::Read(std::span<char> buf) {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::string StringReader::TakeRest() {
    std::string rest = pos_ == 0 ? std::move(data_) : data_.substr(pos_);
    data_.clear();
    pos_ = 0;
    return rest;
}

Result<std::string> ReadAll(Reader& r, std::string* partial) {
    // Bytes already held in memory are handed over, not copied.
    if (auto* held = dynamic_cast<StringReader*>(&r)) return held->TakeRest();
    std::string out;
    // Grown by doubling, a large body would briefly need three times its size.
    if (std::optional<uint64_t> n = r.Remaining(); n && *n < out.max_size()) out.reserve(static_cast<size_t>(*n));
    char chunk[4096];
    for (;;) {
        auto n = r.Read(chunk);
        if (!n) {
            if (partial) *partial = std::move(out);
            return Fail(n.error());
        }
        if (*n == 0) return out;
        out.append(chunk, *n);
    }
}

}  // namespace common
