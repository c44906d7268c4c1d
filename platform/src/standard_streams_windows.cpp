// The Windows half of the standard streams: missing ones reported, binary mode,
// virtual-terminal processing asked of a console, and text written to a console as characters.

#include <platform/standard_streams.hpp>
#include <platform/text.hpp>
#include <platform/wide.hpp>

#include <windows.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace platform {
namespace {

bool is_missing(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

// Files opened later get handles and descriptors of their own, never a standard stream's.
MissingStandardStreams occupy_closed_standard_streams() noexcept {
    return {is_missing(STD_INPUT_HANDLE), is_missing(STD_OUTPUT_HANDLE),
            is_missing(STD_ERROR_HANDLE)};
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails by itself.
bool prepare_standard_streams() {
    return !occupy_closed_standard_streams().output;
}

void use_binary_standard_streams() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool standard_output_is_terminal() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

HANDLE standard_handle(int stream) noexcept {
    return ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// Hands UTF-8 on to a console as UTF-16, each write at once. It has no put area, so that every
// write comes through xsputn or overflow, under its lock: the harness's threads may write at
// the same time. A sequence cut short at the end of a write is held for the next, so that a
// character split between two writes still shows as itself.
class ConsoleBuffer final : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) noexcept : console_(console) {}
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
    ConsoleBuffer(ConsoleBuffer&&) = delete;
    ConsoleBuffer& operator=(ConsoleBuffer&&) = delete;
    // What is still held goes out as it is: no more is coming.
    ~ConsoleBuffer() override { write_console(held_); }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        const std::lock_guard lock(mutex_);
        held_.append(data, static_cast<std::size_t>(count));
        const std::size_t complete = utf8_length_before_cut_sequence(held_);
        const bool written = write_console(std::string_view(held_).substr(0, complete));
        held_.erase(0, complete);
        return written ? count : 0;
    }

    int_type overflow(int_type next) override {
        if (traits_type::eq_int_type(next, traits_type::eof())) {
            return traits_type::not_eof(next);
        }
        const char byte = traits_type::to_char_type(next);
        return xsputn(&byte, 1) == 1 ? next : traits_type::eof();
    }

  private:
    bool write_console(std::string_view text) const {
        const std::wstring wide = utf8_to_wide(text);
        std::wstring_view left = wide;
        while (!left.empty()) {
            DWORD written = 0;
            if (!::WriteConsoleW(console_, left.data(), static_cast<DWORD>(left.size()), &written,
                                 nullptr) ||
                written == 0) {
                return false;
            }
            left.remove_prefix(written);
        }
        return true;
    }

    HANDLE console_;
    std::mutex mutex_;
    std::string held_;
};

}  // namespace

TextWritePath text_write_path(int stream) noexcept {
    const HANDLE handle = standard_handle(stream);
    DWORD mode = 0;
    // Only a console has a console mode; a pipe or a file fails the call.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)
               ? TextWritePath::console_characters
               : TextWritePath::bytes;
}

struct ConsoleText::State {
    struct Replaced {
        std::ostream* stream;
        std::streambuf* previous;
        std::unique_ptr<std::streambuf> buffer;
    };
    std::array<Replaced, 2> replaced{};
};

ConsoleText::ConsoleText() : state_(std::make_unique<State>()) {
    const std::array<std::ostream*, 2> streams{&std::cout, &std::cerr};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        if (text_write_path(number) != TextWritePath::console_characters) {
            continue;
        }
        State::Replaced& replaced = state_->replaced[i];
        streams[i]->flush();
        replaced.stream = streams[i];
        replaced.buffer = std::make_unique<ConsoleBuffer>(standard_handle(number));
        replaced.previous = streams[i]->rdbuf(replaced.buffer.get());
    }
}

ConsoleText::~ConsoleText() {
    for (State::Replaced& replaced : state_->replaced) {
        if (replaced.stream != nullptr) {
            replaced.stream->flush();
            replaced.stream->rdbuf(replaced.previous);
        }
    }
}

}  // namespace platform
