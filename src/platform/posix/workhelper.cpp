// The work in a helper process that shares this process's memory but is a thread group of its own: a
// thread of the work stuck in a file system call (in an uninterruptible wait, which not even SIGKILL ends)
// then holds only the helper, and this process can answer and end. A fork would copy the process, which
// costs a start-up's worth of time on some machines; a process on the same memory costs about a thread.
//
// The helper takes over the thread-local storage of a thread made for it (its launcher), which from then on
// makes only raw system calls, so that the C library sees in the helper one more thread of its own, and the
// two never share a thread's state. The helper shares this process's descriptor table, so that its log
// records reach standard error as this process's do; this process closes the agent's pipes in that table
// before it ends (ExitNow, and on SIGTERM), so a helper left behind holds none of them. The helper ends when
// the launcher does, that is with this process.
#include "platform/workhelper.h"

#include "platform/stdio.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/portable/inprocesswork.h"

// Sanitizers keep their own per-thread state that a process on another thread's storage would confuse.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define SCOUT_WORK_HELPER 1
#else
#define SCOUT_WORK_HELPER 0
#endif

namespace platform {
namespace {

#if SCOUT_WORK_HELPER

// A system call that writes nothing of the C library's (not errno, which the helper now owns).
long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}

constexpr size_t helperStackBytes = size_t{8} << 20;

// The helper's side of the hand-over: the body it is to run, once the request has come.
struct helperState {
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> body;
    bool failed = false;   // there is no helper; a body handed over runs on the launcher
    bool taken = false;    // a body has been handed over
    pid_t parent = 0;      // the process the helper works for
};
helperState* helper = nullptr;

int helperMain(void*) {
    // Killed when its launcher ends, which is when this process ends; a call it is stuck in returns first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // That process may have ended before the line above: then nobody will hand it work.
    if (::getppid() != helper->parent) return 0;
    std::function<void()> body;
    {
        std::unique_lock lock(helper->mu);
        helper->cv.wait(lock, [] { return static_cast<bool>(helper->body); });
        body = std::move(helper->body);
    }
    body();
    // The helper ends here as one thread ends: the C library's end of a process would run this process's
    // exit handlers on memory it shares.
    return 0;
}

void launch() {
    // The helper's first allocation would set up the allocator's state for this thread: done here, beside
    // the process's start-up, rather than after the request has come.
    ::free(::malloc(1));
    void* stack = ::mmap(nullptr, helperStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // Its own thread group (no CLONE_THREAD); the same memory and descriptor table.
    long pid = stack == MAP_FAILED ? -1
                                   : ::clone(helperMain, static_cast<char*>(stack) + helperStackBytes,
                                             CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD, nullptr);
    if (pid < 0) {
        std::function<void()> body;
        {
            std::lock_guard lock(helper->mu);
            helper->failed = true;
            body = std::move(helper->body);
        }
        if (body) body();
        return;
    }
    // From here on this thread's storage is the helper's: raw system calls only, and it never ends on its
    // own (its end would clear the thread id the helper reads as its own).
    rawSyscall(SYS_set_tid_address, 0);
    int never = 0;
    for (;;) rawSyscall(SYS_futex, reinterpret_cast<long>(&never), FUTEX_WAIT_PRIVATE, 0, 0);
}

bool handOver(std::function<void()> body) {
    std::lock_guard lock(helper->mu);
    if (helper->failed || helper->taken) return false;
    helper->taken = true;
    helper->body = std::move(body);
    helper->cv.notify_all();
    return true;
}

#endif

}  // namespace

void StartWorkHelper() {
#if SCOUT_WORK_HELPER
    if (helper) return;
    helper = new helperState;  // shared with the helper for as long as either lives
    helper->parent = ::getpid();
    // A SIGTERM must not leave the agent's pipes open in a helper stuck in a call.
    ClosePipesOnTermination();
    try {
        std::thread(launch).detach();
    } catch (const std::system_error&) {
        helper->failed = true;
    }
#endif
}

WorkEnd RunWork(const WorkFn& work, std::string_view task, std::chrono::steady_clock::time_point deadline,
                const std::function<void(WorkRecord, std::string_view)>& onRecord) {
#if SCOUT_WORK_HELPER
    if (helper) return portable::RunWorkQueued(work, task, deadline, onRecord, handOver, nullptr);
#endif
    return portable::RunWorkQueued(work, task, deadline, onRecord, nullptr, nullptr);
}

WorkThread::WorkThread() = default;
WorkThread::~WorkThread() = default;

}  // namespace platform
