// The size a tree walk gives, for tests that compare it with a count of their own.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "platform/dirsize.h"

namespace filescouttest {

// The walk's size, or -1 when it failed.
inline int64_t SizeOrFailed(const common::Result<platform::TreeTotal>& total) { return total ? total->size : -1; }

}  // namespace filescouttest
