// The report's own writer: bytes handed over under a lock, written by a thread of its own.

#include "report_writer.hpp"

#include <exception>
#include <new>
#include <utility>

namespace testkit::harness {

ReportWriter::ReportWriter(std::ostream& destination, std::function<void()> on_failure)
    : destination_(destination),
      on_failure_(std::move(on_failure)),
      thread_([this] { write_until_finished(); }) {}

ReportWriter::~ReportWriter() {
    if (thread_.joinable()) {
        finish();
    }
}

bool ReportWriter::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    return !failed();
}

bool ReportWriter::failed() const {
    const std::lock_guard lock(mutex_);
    return failed_;
}

bool ReportWriter::hand_over(const char* bytes, std::size_t count) {
    {
        const std::lock_guard lock(mutex_);
        if (finishing_ || failed_) {
            return false;
        }
        try {
            pending_.append(bytes, count);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    changed_.notify_one();
    return true;
}

void ReportWriter::write_until_finished() {
    std::string writing;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !pending_.empty() || finishing_; });
        if (pending_.empty()) {
            return;  // finishing, and everything is written
        }
        std::swap(writing, pending_);
        lock.unlock();
        // A reader that does not read holds this thread here, and only this thread.
        destination_.write(writing.data(), static_cast<std::streamsize>(writing.size()));
        destination_.flush();
        const bool lost = destination_.fail();
        writing.clear();
        lock.lock();
        if (lost) {
            failed_ = true;
            pending_.clear();
            lock.unlock();
            try {
                on_failure_();
            } catch (const std::exception&) {
                // The main thread still finds the failure when it next looks.
            }
            return;
        }
    }
}

ReportWriter::HandOver::int_type ReportWriter::HandOver::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return writer_.hand_over(&byte, 1) ? c : traits_type::eof();
}

std::streamsize ReportWriter::HandOver::xsputn(const char* bytes, std::streamsize count) {
    return writer_.hand_over(bytes, static_cast<std::size_t>(count)) ? count : 0;
}

}  // namespace testkit::harness
