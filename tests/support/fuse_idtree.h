// A FUSE file system served by the test process whose directories report chosen inode numbers: two
// directories that are not each other's ancestors share a number, and two ways down lead back to an
// ancestor, so that the tree is endless to a walk that enters them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

// The tree, every directory on the one device of the mount (the numbers are its inode numbers):
//   /            1   top.bin (1 byte), x, y, loop, deep
//   /x           7   f.bin (1,000)
//   /y           7   f.bin (20), z               the same number as /x, and not an ancestor of it
//   /y/z         9   f.bin (300)
//   /loop        5   l.bin (4,000), back
//   /loop/back   1   the root again, and so on below it
//   /deep        100, then c, c/c, ... 150 levels of "c" numbered 101 to 250, each with f.bin (1)
//   /deep/c x100/back  103: /deep/c/c/c again, 97 levels up
//   /deep/c x120/twin  7: t.bin (50,000), the number of /x and /y
// Counted once each, leaving out the two ways back, the files come to IdTreeSize bytes.
inline constexpr int64_t IdTreeSize = 1 + 1000 + 20 + 300 + 4000 + 151 + 50000;

class IdTreeMount {
public:
    // Mounts the tree on mountPoint, an empty directory, and serves it on a thread until the object goes.
    explicit IdTreeMount(const std::string& mountPoint);
    ~IdTreeMount();
    IdTreeMount(const IdTreeMount&) = delete;
    IdTreeMount& operator=(const IdTreeMount&) = delete;

    // Empty when the tree is mounted; else why not ("unsupported" where the system has no FUSE).
    const std::string& error() const { return error_; }

private:
    struct served;
    std::unique_ptr<served> served_;
    std::string error_;
};

}  // namespace testsupport
