// A FUSE file system for the tests whose folders answer at once, after a delay, or never: what a network
// share whose server has gone looks like to a program, made on purpose.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

// The tree, below the mount point:
//   ok/a.txt (10 bytes), ok/sub/b.txt (20 bytes)  answered at once
//   slow/c.txt (7 bytes)                           every request about slow answered after SlowDelay
//   stuck/, deep/stuck/                            its status answered, its listing never
//   deep/d.txt (3 bytes)                           answered at once
//   dead                                           its status never answered
//   hive                                           the bytes given to Mount, each read answered at once
//                                                  until Arm, never after it
// Every entry has the times StallFsTime (seconds since 1970).
class StallFs {
public:
    static constexpr std::chrono::milliseconds SlowDelay{500};
    static constexpr long StallFsTime = 1700000000;

    // Mounts a new one, served by a process of its own; null and why not where this machine cannot (no
    // /dev/fuse, no right to mount).
    static std::unique_ptr<StallFs> Mount(std::string& why, std::string hive = {});
    // Aborts the connection (every request still waiting fails, so nothing stays stuck in it), unmounts it
    // lazily and ends its server.
    ~StallFs();
    StallFs(const StallFs&) = delete;
    StallFs& operator=(const StallFs&) = delete;

    const std::string& Path() const { return mount_; }
    // Waits until the server holds a request it will never answer: true, or false after timeout.
    bool WaitStuck(std::chrono::milliseconds timeout);
    // From now on, reads of "hive" are never answered.
    void Arm();

private:
    StallFs() = default;
    std::string mount_;
    long server_ = -1;
    int events_ = -1;  // the server writes a byte here for each request it holds for ever
    int control_ = -1;  // to the server: arm the hive
    int armed_ = -1;    // from the server: armed
};

}  // namespace testsupport
