// The log stream's buffer in front of a standard error that does not drain: whole records or none, the
// bound, the count of dropped records, the drain's time limit and the last record after the seal.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/logstream.h"

namespace {

using namespace std::chrono_literals;

// A stream whose reader reads nothing until it is let go, as a pipe that is full: every write waits.
class heldSink final : public common::Writer {
public:
    common::Status Write(std::string_view data) override {
        std::unique_lock lock(mu_);
        ++writes_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        received_.append(data);
        return {};
    }
    void Release() {
        std::lock_guard lock(mu_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until the helper is blocked in its first write.
    void AwaitFirstWrite() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return writes_ > 0; });
    }
    std::string Received() {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    int writes_ = 0;
    bool released_ = false;
    std::string received_;
};

std::string record(char c, size_t size) { return std::string(size - 1, c) + "\n"; }

auto soon() { return std::chrono::steady_clock::now() + 30s; }

// Nobody reads: the records that fit wait, whole, the rest are counted; once the reader reads they go out in
// order, and the report sealed in after them comes last.
TEST(LogStream, RecordsWaitWholeWhileTheStreamDoesNotDrainAndTheRestAreCounted) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, 100);
    ASSERT_TRUE(stream.Write(record('a', 30)));
    sink->AwaitFirstWrite();  // the helper holds a, which still counts against the buffer
    EXPECT_TRUE(stream.Write(record('b', 40)));
    EXPECT_FALSE(stream.Write(record('c', 31))) << "a record that does not fit whole is not cut to fit";
    EXPECT_TRUE(stream.Write(record('d', 30)));
    EXPECT_FALSE(stream.Write(record('e', 1)));
    EXPECT_FALSE(stream.Drain(std::chrono::steady_clock::now() + 50ms)) << "the drain ends at its deadline";

    sink->Release();
    EXPECT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(stream.Seal(), 2u);
    EXPECT_FALSE(stream.Write(record('f', 2))) << "sealed";
    stream.WriteLast("dropped 2\n");
    EXPECT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 30) + record('b', 40) + record('d', 30) + "dropped 2\n");
}

// A record longer than the whole buffer goes when nothing waits, alone, and holds off every other until written.
TEST(LogStream, RecordLongerThanTheBufferGoesOnlyAlone) {
    auto sink = std::make_shared<heldSink>();
    platform::LogStream stream(sink, 100);
    ASSERT_TRUE(stream.Write(record('a', 250)));
    sink->AwaitFirstWrite();
    EXPECT_FALSE(stream.Write(record('b', 1))) << "the long record fills the buffer";
    sink->Release();
    ASSERT_TRUE(stream.Drain(soon()));
    ASSERT_TRUE(stream.Write(record('c', 10)));
    ASSERT_TRUE(stream.Drain(soon()));
    EXPECT_EQ(sink->Received(), record('a', 250) + record('c', 10));
    EXPECT_EQ(stream.Seal(), 1u);
}

}  // namespace
