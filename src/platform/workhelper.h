// The request's file-system work, run where a call that never returns holds neither the answer nor the
// process the agent waits for: natively a helper process that shares this process's memory but not its
// thread group (nor the agent's pipes); on Windows threads of this process, whose stuck synchronous I/O is
// cancelled at the deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What the work sends back, in order.
enum class WorkRecord : char {
    Partial = 'P',  // the current item as far as it is known (replaces an earlier Partial of it)
    Done = 'D',     // the current item, finished: the next record is about the next item
    Fault = 'F',    // the work's answer cannot be trusted, and why
};

class WorkOutput {
public:
    virtual ~WorkOutput() = default;
    // Sends one record; safe from any thread of the work.
    virtual void Send(WorkRecord kind, std::string_view text) = 0;
};

// The work itself: reads task, sends records. It may go on after a deadline: it must own what it uses.
using WorkFn = std::function<void(std::string_view task, WorkOutput& out)>;

// Starts the helper that will run the work, so that its start overlaps with the wait for the request.
// Call once, after the process has opened what the work reads through descriptors it already has (the
// helper has its own copy of the descriptor table); without it RunWork runs the work on a thread here.
void StartWorkHelper();

enum class WorkEnd {
    Done,      // every record came
    Deadline,  // the deadline passed first: the work has been stopped or left behind
};

// Hands task to work (in the helper where there is one) and calls onRecord (on this thread) for each record
// as it comes, until the work ends or the deadline passes. A deadline of time_point::max() waits for the end.
WorkEnd RunWork(const WorkFn& work, std::string_view task, std::chrono::steady_clock::time_point deadline,
                const std::function<void(WorkRecord, std::string_view)>& onRecord);

// Called by a thread of the work before a call that may wait for a file system: it is at path (a file,
// or a directory it lists). Cheap; a path longer than a note holds keeps its end.
void NoteWhere(std::string_view path);
// The calling thread waits for no file system now.
void ClearWhere();
// A note for as long as it lives: cleared on every way out, a thrown allocation failure included.
class WhereNote {
public:
    explicit WhereNote(std::string_view path) { NoteWhere(path); }
    ~WhereNote() { ClearWhere(); }
    WhereNote(const WhereNote&) = delete;
    WhereNote& operator=(const WhereNote&) = delete;
};

// Of the notes standing now, the one that has stood the longest: where the work waits. Empty when none.
std::string StuckWhere();

// Marks the calling thread as one of the work's while it lives: at the deadline, a synchronous I/O call it
// is stuck in is cancelled (Windows; nothing elsewhere, where the work has a process of its own).
class WorkThread {
public:
    WorkThread();
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

private:
    void* handle_ = nullptr;
};

}  // namespace platform
