// FUSE file systems on Windows: none.
#include "support/fuse_idtree.h"

namespace testsupport {

struct IdTreeMount::served {};

IdTreeMount::IdTreeMount(const std::string&) : error_("unsupported") {}
IdTreeMount::~IdTreeMount() = default;

}  // namespace testsupport
