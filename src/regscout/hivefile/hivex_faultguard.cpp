// The SIGBUS guard around reads of a mapped hive. One handler for the process; each thread has its own jump
// target, so a fault outside a guarded call still ends the process as it would have.
#include <csetjmp>
#include <csignal>
#include <mutex>

#include "regscout/hivefile/faultguard.h"

namespace regscout::hivefile {
namespace {

thread_local sigjmp_buf* activeTarget = nullptr;

void onBusError(int, siginfo_t*, void*) {
    if (sigjmp_buf* target = activeTarget) siglongjmp(*target, 1);
    // Not a guarded read: the faulting instruction runs again under the default action and ends the process.
    std::signal(SIGBUS, SIG_DFL);
}

void installHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    // SA_NODEFER leaves SIGBUS unblocked while the handler runs, so jumping out of it needs no saved signal
    // mask, and sigsetjmp can skip the system call that saving one costs (it runs for every name read).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool RunGuarded(void (*fn)(void*), void* context) {
    static std::once_flag installed;
    std::call_once(installed, installHandler);
    sigjmp_buf target;
    sigjmp_buf* const outer = activeTarget;
    if (sigsetjmp(target, 0) != 0) {
        activeTarget = outer;
        return false;
    }
    activeTarget = &target;
    fn(context);
    activeTarget = outer;
    return true;
}

}  // namespace regscout::hivefile
