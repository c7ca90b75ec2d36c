// Standard streams on Windows: ReadFile and WriteFile on the process's standard handles.
#include "platform/stdio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/portable/cmdline.h"
#include "platform/win32/utf.h"
#include "platform/win32/windows.h"


namespace platform {
namespace {

common::Error lastError(const char* op) { return common::Error(std::string(op) + ": " + win32::ErrorText(GetLastError())); }

class handleReader final : public common::Reader {
public:
    explicit handleReader(DWORD which) : which_(which) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        HANDLE h = GetStdHandle(which_);
        DWORD got = 0;
        DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
        if (!ReadFile(h, buf.data(), want, &got, nullptr)) {
            DWORD err = GetLastError();
            // A pipe whose writer has gone is the end of input, as on POSIX.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
            SetLastError(err);
            return common::Fail(lastError("read"));
        }
        return static_cast<size_t>(got);
    }

private:
    DWORD which_;
};

class handleWriter final : public common::Writer {
public:
    explicit handleWriter(DWORD which) : which_(which) {}
    common::Status Write(std::string_view data) override {
        // Two tasks may write at once; one Write's bytes must reach the stream together.
        std::lock_guard lock(mu_);
        HANDLE h = GetStdHandle(which_);
        while (!data.empty()) {
            DWORD put = 0;
            DWORD want = data.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(data.size());
            if (!WriteFile(h, data.data(), want, &put, nullptr)) return common::Fail(lastError("write"));
            data.remove_prefix(put);
        }
        return {};
    }

private:
    DWORD which_;
    std::mutex mu_;
};

// Standard error carries only log lines, and the agent may never read it: a full pipe must not hold up the
// answer. A pipe offers no wait for room, so lines go into a bounded queue that a helper thread writes out,
// all that is queued in one write. Only a full queue (the helper stuck on a full pipe) makes a caller wait,
// at most stallLimit; after that, lines that do not fit are dropped at once until the helper gets a write
// through again. A reader that never comes costs the process one delay in all.
class logStreamWriter final : public common::Writer {
public:
    explicit logStreamWriter(DWORD which) : st_(std::make_shared<state>()) {
        st_->out = std::make_unique<handleWriter>(which);
        std::thread([st = st_] { st->serve(); }).detach();
    }

    common::Status Write(std::string_view data) override {
        std::unique_lock lock(st_->mu);
        // A line longer than the whole queue still goes, alone.
        auto fits = [&] { return st_->queued.empty() || st_->queued.size() + data.size() <= capacity; };
        // Even a zero wait costs a round to the system; a stalled stream drops the line without one.
        if (!fits() && (st_->stalled || !st_->room.wait_for(lock, stallLimit, fits))) {
            st_->stalled = true;
            return common::Fail("write: standard error is full and not being read");
        }
        // A busy helper looks at the queue again after its write; only an idle one needs waking.
        bool idle = st_->queued.empty() && !st_->writing;
        st_->queued.append(data);
        if (idle) st_->work.notify_one();
        return {};
    }

    // Waits until everything queued has been written, at most stallLimit (not at all while stalled).
    void Flush() {
        std::unique_lock lock(st_->mu);
        if (!st_->stalled) st_->room.wait_for(lock, stallLimit, [&] { return st_->queued.empty() && !st_->writing; });
    }

private:
    static constexpr size_t capacity = 64 * 1024;
    static constexpr std::chrono::milliseconds stallLimit{1000};

    // Shared with the helper thread, which may still be blocked in a write when the process ends.
    struct state {
        std::mutex mu;
        std::condition_variable work;  // the helper waits for lines
        std::condition_variable room;  // writers and the flush wait for the helper
        std::unique_ptr<handleWriter> out;
        std::string queued;
        bool writing = false;
        bool stalled = false;

        void serve() {
            std::unique_lock lock(mu);
            for (;;) {
                work.wait(lock, [&] { return !queued.empty(); });
                std::string data = std::move(queued);
                queued.clear();
                writing = true;
                lock.unlock();
                bool ok = static_cast<bool>(out->Write(data));
                lock.lock();
                writing = false;
                if (ok) stalled = false;
                room.notify_all();
            }
        }
    };

    std::shared_ptr<state> st_;
};

std::atomic<logStreamWriter*> errorStream{nullptr};  // set once Stderr() has made it, for the flush at exit

}  // namespace

// Win32 handles are binary already; nothing raises a signal on a closed pipe.
void PrepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::shared_ptr<common::Reader> Stdin() { return std::make_shared<handleReader>(STD_INPUT_HANDLE); }
std::shared_ptr<common::Writer> Stdout() {
    static const auto out = std::make_shared<handleWriter>(STD_OUTPUT_HANDLE);
    return out;
}
std::shared_ptr<common::Writer> Stderr() {
    static const auto err = [] {
        auto w = std::make_shared<logStreamWriter>(STD_ERROR_HANDLE);
        errorStream = w.get();
        return w;
    }();
    return err;
}

std::vector<std::string> Arguments(int, char**) { return SplitCommandLine(win32::Narrow(GetCommandLineW())); }

void ExitNow(int status) {
    // Log lines still queued for standard error go out first, unless nobody reads them.
    if (logStreamWriter* err = errorStream.load()) err->Flush();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
