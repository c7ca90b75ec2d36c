// Plain errors: known by their message alone.
#include "base/error.h"

namespace common {
namespace {

class plainError final : public ErrorValue {
public:
    explicit plainError(std::string message) : message_(std::move(message)) {}
    std::string Error() const override { return message_; }

private:
    std::string message_;
};

}  // namespace

Error::Error(std::string message) : value_(std::make_shared<plainError>(std::move(message))) {}

}  // namespace common
