// The work on threads of this process: at the deadline the synchronous I/O its threads are stuck in (an
// open or a listing on a share whose server is gone waits for the redirector) is cancelled, so that the
// process can end once it has answered.
#include "platform/workhelper.h"

#include <mutex>
#include <set>

#include "platform/portable/inprocesswork.h"
#include "platform/win32/windows.h"

namespace platform {
namespace {

// The threads of the work, by a handle that allows cancelling their I/O.
struct workThreads {
    std::mutex mu;
    std::set<HANDLE> handles;
};
workThreads& threads() {
    static workThreads* t = new workThreads;  // never destroyed: threads may end after exit has begun
    return *t;
}

void cancelAll() {
    workThreads& t = threads();
    std::lock_guard lock(t.mu);
    for (HANDLE h : t.handles) ::CancelSynchronousIo(h);
}

}  // namespace

void StartWorkHelper() {}

WorkEnd RunWork(const WorkFn& work, std::string_view task, std::chrono::steady_clock::time_point deadline,
                const std::function<void(WorkRecord, std::string_view)>& onRecord) {
    return portable::RunWorkQueued(work, task, deadline, onRecord, nullptr, cancelAll);
}

WorkThread::WorkThread() {
    HANDLE h = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
    if (!h) return;
    handle_ = h;
    workThreads& t = threads();
    std::lock_guard lock(t.mu);
    t.handles.insert(h);
}

WorkThread::~WorkThread() {
    if (!handle_) return;
    {
        workThreads& t = threads();
        std::lock_guard lock(t.mu);
        t.handles.erase(static_cast<HANDLE>(handle_));
    }
    ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace platform
