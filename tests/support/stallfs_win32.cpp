// No FUSE on Windows: the tests stall the platform layer's own seam there instead.
#include "support/stallfs.h"

namespace testsupport {

std::unique_ptr<StallFs> StallFs::Mount(std::string& why, std::string) {
    why = "no FUSE on Windows";
    return nullptr;
}

StallFs::~StallFs() = default;

bool StallFs::WaitStuck(std::chrono::milliseconds) { return false; }

void StallFs::Arm() {}

}  // namespace testsupport
