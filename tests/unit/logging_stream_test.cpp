// The log stream in front of a stream whose reader the test holds: records straight to a stream with room,
// whole records or none, waiting while the stream moves, dropping after a stall or once the waits are spent,
// the count of dropped records and the records given up at the seal. Limits are set so that no decision
// depends on how fast this machine runs the test: a stall is either held for good or never happens.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/logstream.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stream with room for `room` bytes taken at once; past that, each write of the helper waits until the
// test lets one more piece through.
class heldSink final : public platform::LogSink {
public:
    explicit heldSink(size_t room = 0) : room_(room) {}
    common::Result<size_t> WriteNow(std::string_view data) override {
        std::lock_guard lock(mu_);
        size_t n = std::min(room_, data.size());
        room_ -= n;
        received_.append(data.substr(0, n));
        return n;
    }
    common::Status Write(std::string_view data) override {
        std::unique_lock lock(mu_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return allowed_ > 0; });
        --allowed_;
        --waiting_;
        received_.append(data);
        pieces_.push_back(data.size());
        changed_.notify_all();
        return {};
    }
    // Lets n more pieces through (INT_MAX: all from now on).
    void Allow(int n) {
        std::lock_guard lock(mu_);
        allowed_ = n == INT_MAX ? INT_MAX : allowed_ + n;
        changed_.notify_all();
    }
    // Waits until the helper is blocked in a write.
    void AwaitWriter() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    void AwaitPieces(size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return pieces_.size() >= n; });
    }
    std::string Received() {
        std::lock_guard lock(mu_);
        return received_;
    }
    std::vector<size_t> Pieces() {
        std::lock_guard lock(mu_);
        return pieces_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    size_t room_;
    int allowed_ = 0;
    int waiting_ = 0;
    std::string received_;
    std::vector<size_t> pieces_;
};

std::string record(char c, size_t size) { return std::string(size - 1, c) + "\n"; }

auto soon() { return Clock::now() + 30s; }

platform::LogStreamLimits limits(size_t capacity, std::chrono::milliseconds stall, std::chrono::milliseconds cap,
                                 size_t piece = 64 << 10) {
    return {capacity, stall, cap, piece};
}

// While the stream takes records whole they go straight out, on the writer's own task; a record the stream
// takes only in part has its rest written by the helper before anything else, so none is cut or split.
TEST(LogStream, RecordsGoStraightOutWhileTheStreamTakesThemAndTheRestOfOneCutFollowsIt) {
    auto sink = std::make_shared<heldSink>(50);
    platform::LogStream stream(sink, limits(100, 30s, 30s));
    ASSERT_TRUE(stream.Write(record('a', 20)));
    ASSERT_TRUE(stream.Write(record('b', 20)));
    EXPECT_TRUE(stream.Drain(Clock::now())) << "nothing waits: both went out at once";
    EXPECT_TRUE(sink->Pieces().empty());
    ASSERT_TRUE(stream.Write(record('c', 30)));  // 10 bytes fit, 20 wait
    ASSERT_TRUE(stream.Write(record('d', 5)));   // after c, not before its rest
    sink->Allow(INT_MAX);
    ASSERT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 20) + record('b', 20) + record('c', 30) + record('d', 5));
    EXPECT_EQ(stream.Seal().records, 0u);
}

// A reader held up for less than the stall time loses nothing: a record without room waits while the
// helper's write is blocked, and goes in when the reader takes one piece (room comes back piece by piece,
// not once all that waits is written).
TEST(LogStream, RecordWaitsForRoomWhileTheReaderIsHeldUpLessThanTheStall) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, limits(100, 30s, 30s, 20));
    ASSERT_TRUE(stream.Write(record('a', 40)));
    sink->AwaitWriter();  // the helper holds the first 20 bytes of a, which count against the buffer
    ASSERT_TRUE(stream.Write(record('b', 60)));
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        sink->Allow(1);  // one piece of 20: room for c
    });
    auto start = Clock::now();
    EXPECT_TRUE(stream.Write(record('c', 20))) << "dropped while the stream still moved";
    EXPECT_GE(Clock::now() - start, 40ms);
    later.join();
    EXPECT_EQ(sink->Pieces(), std::vector<size_t>{20});
    sink->Allow(INT_MAX);
    ASSERT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 40) + record('b', 60) + record('c', 20));
    EXPECT_EQ(stream.Seal().records, 0u);
}

// A stream that takes nothing: a record without room waits the stall time and is dropped, and every later
// one at once, even one that would fit; once the stream moves again, records are kept again. The records
// kept are whole and in order, and the count says the stream was not read.
TEST(LogStream, AfterAStallRecordsAreDroppedAtOnceUntilTheStreamMovesAgain) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, limits(100, 100ms, 30s, 1000));
    auto start = Clock::now();  // before the helper's write, where the stall begins
    ASSERT_TRUE(stream.Write(record('a', 30)));
    sink->AwaitWriter();
    ASSERT_TRUE(stream.Write(record('b', 40)));
    EXPECT_FALSE(stream.Write(record('c', 31))) << "a record that does not fit whole is not cut to fit";
    EXPECT_GE(Clock::now() - start, 100ms) << "dropped before the stream stalled";
    EXPECT_FALSE(stream.Write(record('d', 5))) << "after a stall, records go at once, even those that fit";

    sink->Allow(1);  // a goes: the stream has moved
    sink->AwaitPieces(1);
    sink->AwaitWriter();  // the helper, past a, writes b
    ASSERT_TRUE(stream.Write(record('e', 10)));
    sink->Allow(INT_MAX);
    ASSERT_TRUE(stream.Drain(soon()));
    auto dropped = stream.Seal();
    EXPECT_EQ(dropped.records, 2u);
    EXPECT_TRUE(dropped.unread);
    EXPECT_FALSE(stream.Write(record('f', 2))) << "sealed";
    stream.WriteLast("dropped 2\n");
    EXPECT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 30) + record('b', 40) + record('e', 10) + "dropped 2\n");
}

// A reader that keeps reading, but slower than records come: writers wait for it until their waits add up
// to the cap, then every later record is dropped, so that those kept are the first ones; the count says the
// stream was read too slowly.
TEST(LogStream, ASlowReaderHoldsWritersUpToTheCapThenTheRestIsDropped) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, limits(100, 30s, 300ms, 10));
    std::atomic<bool> reading = true;
    std::thread reader([&] {  // one piece of 10 bytes every 10 ms
        while (reading) {
            sink->Allow(1);
            std::this_thread::sleep_for(10ms);
        }
        sink->Allow(INT_MAX);
    });
    auto start = Clock::now();
    size_t kept = 0, dropped = 0;
    bool gap = false;
    for (int i = 0; i < 200; ++i) {
        if (stream.Write(record(static_cast<char>('A' + i % 26), 25))) {
            ++kept;
            EXPECT_FALSE(gap) << "record " << i << " kept after one was dropped";
        } else {
            ++dropped;
            gap = true;
        }
    }
    auto spent = Clock::now() - start;
    reading = false;
    reader.join();
    ASSERT_TRUE(stream.Drain(soon()));
    EXPECT_GE(spent, 300ms);
    EXPECT_LT(spent, 10s);
    EXPECT_GT(dropped, 0u);
    auto count = stream.Seal();
    EXPECT_EQ(count.records, dropped);
    EXPECT_FALSE(count.unread);
    std::string expected;
    for (size_t i = 0; i < kept; ++i) expected += record(static_cast<char>('A' + i % 26), 25);
    EXPECT_EQ(sink->Received(), expected);
    for (size_t piece : sink->Pieces()) EXPECT_LE(piece, 10u);
}

// At the seal the records that have not begun to go out are given up and counted; the rest of the one begun
// is kept, so that the report written last follows a whole record. The count says the stream was not read
// when the helper's write has been blocked for the stall time by then.
TEST(LogStream, SealGivesUpTheRecordsNotBegunAndFinishesTheOneBegun) {
    struct Case {
        std::chrono::milliseconds stall;
        bool unread;
    };
    for (Case c : {Case{30s, false}, Case{50ms, true}}) {
        SCOPED_TRACE(c.stall.count());
        auto sink = std::make_shared<heldSink>();
        platform::LogStream stream(sink, limits(100, c.stall, 30s, 10));
        ASSERT_TRUE(stream.Write(record('a', 30)));
        sink->AwaitWriter();  // the first 10 bytes of a are being written
        ASSERT_TRUE(stream.Write(record('b', 20)));
        ASSERT_TRUE(stream.Write(record('c', 20)));
        EXPECT_FALSE(stream.Drain(Clock::now() + 60ms)) << "the drain ends at its deadline";
        auto dropped = stream.Seal();
        stream.WriteLast("last\n");
        sink->Allow(INT_MAX);
        ASSERT_TRUE(stream.Drain(soon()));
        EXPECT_EQ(sink->Received(), record('a', 30) + "last\n");
        EXPECT_EQ(dropped.records, 2u);
        EXPECT_EQ(dropped.unread, c.unread);
    }
}

// The last drain of an ending process: it gives up once the stream has taken nothing for the stall time,
// however far off its deadline, and waits for a stream that keeps taking pieces.
TEST(LogStream, DrainWhileMovingGivesUpOnlyAfterAStall) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, limits(1000, 100ms, 30s, 10));
    ASSERT_TRUE(stream.Write(record('a', 100)));
    sink->AwaitWriter();
    auto start = Clock::now();
    EXPECT_FALSE(stream.DrainWhileMoving(soon()));
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_LT(Clock::now() - start, 20s);

    sink->Allow(INT_MAX);
    ASSERT_TRUE(stream.Drain(soon()));
    auto slow = std::make_shared<heldSink>();
    platform::LogStream paced(slow, limits(1000, 10s, 30s, 10));
    ASSERT_TRUE(paced.Write(record('b', 100)));
    std::thread reader([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(20ms);
            slow->Allow(1);
        }
    });
    EXPECT_TRUE(paced.DrainWhileMoving(soon()));
    reader.join();
    EXPECT_EQ(slow->Received(), record('b', 100));
}

// A record longer than the whole buffer is taken when nothing waits, and fills the buffer until written.
TEST(LogStream, RecordLongerThanTheBufferGoesOnlyAlone) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, limits(100, 50ms, 30s));
    ASSERT_TRUE(stream.Write(record('a', 250)));
    sink->AwaitWriter();
    EXPECT_FALSE(stream.Write(record('b', 1))) << "the long record fills the buffer";
    sink->Allow(INT_MAX);
    ASSERT_TRUE(stream.Drain(soon()));
    ASSERT_TRUE(stream.Write(record('c', 10)));
    ASSERT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 250) + record('c', 10));
    EXPECT_EQ(stream.Seal().records, 1u);
}

}  // namespace
