// Where the report goes: the console and the log file, each through a writer of its own, and
// what the run says when one of them cannot be written.

#include "destinations.hpp"

#include "completions.hpp"

#include <platform/text.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace testkit::harness {

namespace {

// A writer of its own for `stream`, whose failure stops the run as soon as it happens.
std::unique_ptr<ReportWriter> report_writer(std::ostream& stream, Completions& completions) {
    return std::make_unique<ReportWriter>(stream, [&completions] { completions.stop(Stop{}); });
}

// Removes the log file that this run could not write, should it hold an earlier run's report:
// that must not stand in for this run, so better no file at all. Only a file: a log file path
// that names a directory leaves it alone.
void remove_earlier_report(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
        std::filesystem::remove(path, ignored);
    }
}

// The log file that could not be written, `error` being the errno of the failure (0 when it set
// none): what an earlier run left there is removed, and `err` says why there is no report.
void log_file_not_written(const std::string& logfile, int error, std::string_view program_name,
                          std::ostream& err) {
    remove_earlier_report(platform::path_from_utf8(logfile));
    err << program_name << ": cannot write the report to " << logfile
        << (error != 0 ? ": " + std::generic_category().message(error) : "") << '\n'
        << std::flush;
}

}  // namespace

int report_lost(std::ostream& err, std::string_view program_name, std::string_view where) {
    err << program_name << ": the report could not be written to " << where
        << "; the run was ended\n"
        << std::flush;
    return exit_report_lost;
}

std::optional<std::vector<Destination>> report_destinations(
    const Options& options, const RunSettings& settings, std::ostream& out, std::ofstream& log_file,
    Completions& completions, std::string_view program_name, std::ostream& err) {
    std::vector<Destination> destinations;
    const ReportStyle console_style{settings.colour, options.report_time, program_name,
                                    settings.host_name};
    // With a log file for the machines, the console keeps the report meant for people.
    std::unique_ptr<ReportWriter> console = report_writer(out, completions);
    std::unique_ptr<Formatter> console_formatter =
        make_formatter(options.logfile ? console_format_beside(options.format) : options.format,
                       console->stream(), console_style);
    destinations.push_back({std::move(console), std::move(console_formatter), standard_output});
    if (options.logfile) {
        errno = 0;
        log_file.open(platform::path_from_utf8(*options.logfile),
                      std::ios::binary | std::ios::trunc);
        if (!log_file) {
            log_file_not_written(*options.logfile, errno, program_name, err);
            return std::nullopt;
        }
        const ReportStyle file_style{false, options.report_time, program_name, settings.host_name};
        std::unique_ptr<ReportWriter> file = report_writer(log_file, completions);
        std::unique_ptr<Formatter> file_formatter =
            make_formatter(options.format, file->stream(), file_style);
        destinations.push_back({std::move(file), std::move(file_formatter), *options.logfile});
    }
    return destinations;
}

void replace_log_with_refusal(const std::optional<std::string>& logfile, Format format,
                              std::string_view program_name, std::string_view reason,
                              std::ostream& err) {
    if (!logfile) {
        return;
    }
    const std::filesystem::path path = platform::path_from_utf8(*logfile);
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        make_formatter(format, file, {.program_name = program_name})->refusal(reason);
        file.close();
    }
    if (!file) {
        log_file_not_written(*logfile, errno, program_name, err);
    }
}

}  // namespace testkit::harness
