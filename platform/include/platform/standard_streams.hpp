#pragma once

// The process's own standard streams.

#include <memory>

namespace platform {

// The standard streams that the process was started without.
struct MissingStandardStreams {
    bool input = false;
    bool output = false;
    bool errors = false;
};

// Keeps a standard stream that the process was started without from being taken over by a file
// it opens later. On POSIX the lowest free descriptor goes to the next file opened, so with
// descriptor 1 closed a program's output would land in that file; each closed one of 0, 1 and
// 2 is therefore taken by the null device opened the wrong way round (stdin for writing, stdout
// and stderr for reading), so that using it still fails as it would have. Windows never hands
// out a standard stream to a file: there it only finds out which are missing. Call it first
// thing in main. Returns the streams that were closed.
MissingStandardStreams occupy_closed_standard_streams() noexcept;

// Readies this process's standard streams for a report that must not be lost without notice:
// closed streams are occupied as above, and writing to a reader that has gone away fails like
// any other write instead of ending the process, and so does a write past the file-size limit
// (POSIX: SIGPIPE and SIGXFSZ are ignored; children that run_process and start_process start
// still get their default actions). Not for a program that
// replaces itself with another (execve): an ignored signal stays ignored across it. Returns
// false when standard output is closed: nothing written there reaches anyone.
bool prepare_standard_streams();

// Makes stdout and stderr pass bytes through unchanged, so that every platform prints the same
// lines ("\n", never "\r\n") and message bytes reach the reader as they were sent.
void use_binary_standard_streams() noexcept;

// True when standard output is a terminal that shows ANSI colour sequences. On Windows that is
// a console, which is switched to processing those sequences here; an older console that
// cannot be switched counts as no terminal.
bool standard_output_is_terminal();

// How text written to standard output (1) or standard error (2) reaches its reader:
// `console_characters` on a Windows console, which is given the characters the UTF-8 encodes
// (UTF-16, WriteConsoleW), so that they show whatever code page the console uses; `bytes`
// everywhere else (a pipe, a file, any POSIX stream), which gets the bytes unchanged.
enum class TextWritePath { bytes, console_characters };
TextWritePath text_write_path(int stream) noexcept;

// While it lives, std::cout and std::cerr write as text_write_path says for each: on a console
// they pass on the characters of their UTF-8 (a sequence cut short between two writes waits for
// its end; ill-formed bytes show as U+FFFD), and elsewhere they keep their own buffers and
// bytes. Construct it in main before either is used and let it go before main returns: it
// flushes them and puts their buffers back.
class ConsoleText {
  public:
    ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    ConsoleText(ConsoleText&&) = delete;
    ConsoleText& operator=(ConsoleText&&) = delete;
    ~ConsoleText();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
