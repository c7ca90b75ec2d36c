// Program runner on Windows: CreateProcessW with three pipes, reader threads and a wait with time-out.
#include "support/process.h"

#include "support/errorpace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

#include <psapi.h>

namespace testsupport {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// Upper-cased name to "Name=value" entry, so overrides replace entries without regard to case.
std::wstring environmentBlock(const RunOptions& options) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* env = GetEnvironmentStringsW();
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring e = p;
        // The search starts at index 1 because Windows keeps entries whose names begin with an
        // equals sign: "=C:=C:\work" must give the key "=C:", not an empty one.
        size_t eq = e.find(L'=', 1);
        std::wstring key = e.substr(0, eq);
        CharUpperW(key.data());
        vars[key] = e;
    }
    FreeEnvironmentStringsW(env);
    for (auto& [k, v] : options.env) {
        std::wstring key = Widen(k);
        CharUpperW(key.data());
        // An override without a value removes the variable, so the program starts without it. One
        // with a value keeps the spelling given in options, while the map key stays upper-cased.
        if (v) vars[key] = Widen(k) + L"=" + Widen(*v); else vars.erase(key);
    }
    std::wstring block;
    // Each entry ends with its own NUL, and one more NUL after the last closes the block, which is
    // the layout CreateProcessW expects.
    for (auto& [k, e] : vars) { block += e; block.push_back(L'\0'); }
    block.push_back(L'\0');
    return block;
}

// Quotes one argument so that the usual Windows command line parsing gives back the same text.
// Backslashes are counted rather than copied at once, because their meaning depends on whether a
// quote follows them.
std::wstring quote(const std::wstring& a) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') { ++backslashes; continue; }
        // Before a quote, each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before other characters
        // backslashes stay as they are.
        if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
        else q.append(backslashes, L'\\');
        backslashes = 0;
        q.push_back(c);
    }
    // Backslashes at the end stand before the closing quote, so they are doubled; otherwise "C:\my
    // dir\" would escape that quote and swallow the next argument.
    q.append(backslashes * 2, L'\\');
    q.push_back(L'"');
    return q;
}

// Reads a pipe to its end into text, under lock, no faster than pace allows (when given); grew is told of
// every read and of the end (done).
void drain(HANDLE h, std::string* into, std::mutex* lock, std::condition_variable* grew, bool* done,
           ErrorPace* pace = nullptr) {
    char buf[65536];
    DWORD n = 0;
    for (;;) {
        DWORD want = sizeof buf;
        if (pace && pace->Paced()) {
            size_t got;
            {
                std::lock_guard<std::mutex> hold(*lock);
                got = into->size();
            }
            auto now = ErrorPace::Clock::now();
            size_t allowed = pace->Allowed(got, now);
            // With nothing allowed yet, sleep until the pace's next moment and ask again, leaving
            // the data in the pipe so that the program feels the slow reader.
            if (allowed == 0) {
                std::this_thread::sleep_until(pace->Next(now));
                continue;
            }
            want = static_cast<DWORD>(std::min<size_t>(allowed, sizeof buf));
        }
        // The read runs without the lock, since it can block for long and the input thread needs
        // the lock to search the text. A failed read counts as the end, because ReadFile fails
        // once every write end is closed and the pipe is empty.
        if (!ReadFile(h, buf, want, &n, nullptr) || n == 0) break;
        if (pace) pace->Took(n);
        std::lock_guard<std::mutex> hold(*lock);
        into->append(buf, n);
        grew->notify_all();
    }
    std::lock_guard<std::mutex> hold(*lock);
    // Set under the lock, so that a waiter cannot miss it between testing its condition and going
    // to sleep.
    if (done) *done = true;
    grew->notify_all();
}

}  // namespace

std::string ExecutableDir() {
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    std::string p = Narrow(std::wstring_view(buf, n));
    return p.substr(0, p.find_last_of("\\/"));
}

std::string ProgramPath(const std::string& name) { return ExecutableDir() + "\\" + name + ".exe"; }

// Run below does not read options.memoryLimitMb, so a limit set there has no effect here.
bool MemoryLimitSupported() { return false; }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inR, inW, outR, outW, errR, errW;
    CreatePipe(&inR, &inW, &sa, 0);
    CreatePipe(&outR, &outW, &sa, 0);
    CreatePipe(&errR, &errW, &sa, static_cast<DWORD>(options.errorPipeBytes));
    // The program must not inherit this process's ends. With a copy of inW in its own hands, it
    // would never see the end of its standard input.
    SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);

    std::wstring cmd = quote(Widen(program));
    for (auto& a : args) cmd += L" " + quote(Widen(a));
    std::wstring env = environmentBlock(options);
    std::wstring dir = Widen(options.workdir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inR;
    si.hStdOutput = outW;
    si.hStdError = errW;
    PROCESS_INFORMATION pi{};
    auto start = std::chrono::steady_clock::now();
    RunResult r;
    // Wine now and then refuses a start while its server is busy with another; a second try goes through.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt) Sleep(250);
        // CreateProcessW may write into the command line, hence the mutable cmd.data(). Handle
        // inheritance must be on for the three pipe ends to reach the program.
        started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                 env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    }
    if (!started) {
        r.err = "CreateProcessW failed: " + platform::win32::ErrorText(GetLastError());
        return r;
    }
    // These copies belong to the program now. Were outW or errW kept open here, the drain threads
    // would never see the end of their pipes.
    CloseHandle(inR);
    CloseHandle(outW);
    CloseHandle(errW);
    if (options.closeOutputEarly) { CloseHandle(outR); outR = nullptr; }
    if (options.closeErrorEarly) { CloseHandle(errR); errR = nullptr; }
    // A stalled standard error stays open but is never read; it is closed once the program has gone.
    std::thread outThread, errThread;
    std::mutex lock;
    std::condition_variable grew;
    bool readError = errR && !options.stallError;
    bool errorAfterOutput = readError && outR && options.readErrorAfterOutput;
    // When nobody reads standard error, this starts out true, so that an input thread waiting for
    // inputAfterError does not sit out the whole time-out.
    bool errDone = !readError;
    ErrorPace pace(options.errorBytesPerSecond, options.errorPauseMs, options.errorPauseAfterBytes);
    if (readError && !errorAfterOutput) errThread = std::thread([&] { drain(errR, &r.err, &lock, &grew, &errDone, &pace); });
    if (outR) outThread = std::thread([&] {
        drain(outR, &r.out, &lock, &grew, nullptr);
        // Taken before any held-back standard error is read, so it covers standard output alone.
        r.outputEndSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A sequential reader turns to standard error only now.
        if (errorAfterOutput) drain(errR, &r.err, &lock, &grew, &errDone, &pace);
    });
    // Input has a thread of its own because WriteFile blocks while the program does not read, and
    // the main thread must stay free to enforce the time-out.
    std::thread inThread([&] {
        if (!options.inputAfterError.empty()) {
            std::unique_lock<std::mutex> hold(lock);
            // The deadline counts from the start of the program. Whether the text came, standard
            // error ended or time ran out, the input is sent afterwards.
            grew.wait_until(hold, start + std::chrono::milliseconds(options.timeoutMs), [&] {
                return errDone || r.err.find(options.inputAfterError) != std::string::npos;
            });
        }
        if (options.beforeInput) options.beforeInput(static_cast<long>(pi.dwProcessId));
        DWORD put = 0;
        if (options.dripDelayMs) {
            for (char c : options.input) {
                if (!WriteFile(inW, &c, 1, &put, nullptr)) break;
                Sleep(static_cast<DWORD>(options.dripDelayMs));
            }
        } else if (!options.input.empty()) {
            WriteFile(inW, options.input.data(), static_cast<DWORD>(options.input.size()), &put, nullptr);
        }
        // The null tells the code after the join that the handle is already closed. Without
        // closeInput, the program's standard input stays open until it has gone.
        if (options.closeInput) { CloseHandle(inW); inW = nullptr; }
    });
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(options.timeoutMs)) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 9);
        // TerminateProcess only begins the ending; the exit code and counters below are final once
        // this wait returns.
        WaitForSingleObject(pi.hProcess, INFINITE);
        r.timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (K32GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory)) r.peakMemoryBytes = memory.PeakPagefileUsage;
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(pi.hProcess, &created, &ended, &kernel, &user)) {
        // FILETIME counts units of 100 nanoseconds in two halves, so 25,000,000 ticks divided by
        // 1e7 are 2.5 seconds.
        auto ticks = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        r.cpuSeconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
    }
    r.exitCode = static_cast<int>(code);
    // All threads are joined before their handles are closed and before r is returned, since they
    // use both by reference. A write still blocked fails once the last read end of the input pipe
    // is gone, which lets this join finish.
    inThread.join();
    if (inW) CloseHandle(inW);
    if (outThread.joinable()) outThread.join();
    if (errThread.joinable()) errThread.join();
    if (outR) CloseHandle(outR);
    if (errR) CloseHandle(errR);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace testsupport
