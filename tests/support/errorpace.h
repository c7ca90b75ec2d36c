// How fast a test's reader of standard error may read: at most a rate (with a small burst to catch up after
// it was held up) and with pauses after every so many bytes, so that a slow or stalled reader is made on
// purpose rather than hoped for from a busy machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace testsupport {

class ErrorPace {
public:
    using Clock = std::chrono::steady_clock;
    ErrorPace(size_t bytesPerSecond, int pauseMs, size_t pauseAfterBytes)
        : rate_(bytesPerSecond), pause_(pauseMs), every_(pauseAfterBytes), nextPause_(pauseAfterBytes) {}

    // How many bytes the reader may read now, having read `done` so far (0: wait until Next()).
    size_t Allowed(size_t done, Clock::time_point now) {
        if (every_ && pause_ > 0 && done >= nextPause_) {
            while (nextPause_ <= done) nextPause_ += every_;
            resume_ = now + std::chrono::milliseconds(pause_);
        }
        if (now < resume_) return 0;
        size_t room = every_ && pause_ > 0 ? nextPause_ - done : SIZE_MAX;
        if (rate_ == 0) return std::min(room, chunk);
        if (!started_) {
            started_ = true;
            last_ = now;
        }
        // Credit builds up while the pipe is empty or the reader is held up, to a burst of an eighth of a second.
        credit_ += std::chrono::duration<double>(now - last_).count() * static_cast<double>(rate_);
        credit_ = std::min(credit_, std::max<double>(chunk, static_cast<double>(rate_) / 8));
        last_ = now;
        return std::min({room, chunk, static_cast<size_t>(credit_)});
    }
    void Took(size_t n) { credit_ -= static_cast<double>(n); }
    // When the reader may look again after Allowed gave 0.
    Clock::time_point Next(Clock::time_point now) const {
        if (now < resume_) return resume_;
        return now + std::chrono::milliseconds(2);
    }
    bool Paced() const { return rate_ > 0 || (pause_ > 0 && every_ > 0); }

    static constexpr size_t chunk = 65536;

private:
    size_t rate_;
    int pause_;
    size_t every_;
    size_t nextPause_;
    Clock::time_point resume_{};
    bool started_ = false;
    Clock::time_point last_{};
    double credit_ = 0;
};

}  // namespace testsupport
