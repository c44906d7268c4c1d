#pragma once

// A report's bytes on their way to where the report goes, written there by a thread of its own,
// so that the run's main thread (deadlines, interruptions, the ends of cases) never waits on a
// reader that does not read.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace testkit::harness {

class ReportWriter {
  public:
    // Starts the thread that writes to `destination`; `on_failure` is called on that thread once,
    // when a write fails. Throws std::system_error when no thread can be started.
    ReportWriter(std::ostream& destination, std::function<void()> on_failure);
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;
    // Finishes, should finish() not have been called.
    ~ReportWriter();

    // Where the report is written: its bytes are handed to the thread, never waited on. Out of
    // memory sets its badbit.
    std::ostream& stream() noexcept { return stream_; }

    // Waits until every byte handed over is written or a write has failed; true when all were
    // written. Nothing more is written after it.
    bool finish();

    // Whether a write has failed so far.
    bool failed() const;

  private:
    // The stream's buffer: every write goes straight to the pending bytes.
    class HandOver : public std::streambuf {
      public:
        explicit HandOver(ReportWriter& writer) noexcept : writer_(writer) {}

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;

      private:
        ReportWriter& writer_;
    };

    bool hand_over(const char* bytes, std::size_t count);
    void write_until_finished();

    std::ostream& destination_;
    std::function<void()> on_failure_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    bool finishing_ = false;
    bool failed_ = false;
    HandOver buffer_{*this};
    std::ostream stream_{&buffer_};
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace testkit::harness
