// Running the built tarnpoll in a fresh temporary directory, with no
// standard input, and collecting what it left: both streams, the exit status
// and the files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnpoll::testing {

// The banner every run writes first to standard error.
extern const std::string banner_text;

struct run_result {
    int exit_status = -1;
    bool timed_out = false;
    std::string out;   // standard output
    std::string err;   // standard error, banner included
    std::string both;  // with merge_streams: standard output and error in one file
    std::map<std::string, std::string> files;  // left in the directory, by name
    long peak_rss_kib = -1;                    // the most memory it had resident, -1 when unknown
    // Standard error after the banner.
    std::string err_after_banner() const;
};

struct run_options {
    bool merge_streams = false;  // 2>&1 into one file
    double timeout_seconds = 60;
    // Standard output a pipe whose reader has gone (out stays empty).
    bool stdout_reader_gone = false;
    // Files to create in the directory before the run.
    std::map<std::string, std::string> setup_files;
    // The client may run on one processor only, as under taskset -c 0.
    bool one_processor = false;
    // NAME=value entries added to the environment.
    std::vector<std::string> environment;
    // The command that starts the client; empty: tarnpoll_command().
    std::vector<std::string> command;
};

run_result run_tarnpoll(const std::vector<std::string>& args, const run_options& options = {});

// Options with both standard streams in one file (run_result::both).
run_options merged();

// The line every run against -x 127.0.0.1:port writes first after the
// banner.
std::string target_line(std::uint16_t port);

// The command line that starts the client under test: the binary this build
// made, or the one the environment variable TARNPOLL_TEST_BINARY names, behind
// the program TARNPOLL_TEST_WRAPPER names when that is set (scripts/wine-run
// for the Windows build).
std::vector<std::string> tarnpoll_command();

// The client under test is the Windows build: its standard streams end lines
// in CR LF (run_tarnpoll gives them back with LF, so the expectations stay
// those of Linux), and -r commands run under cmd.exe.
bool windows_client();

// A -r command that appends text as one line to file, in the syntax of the
// client's command interpreter, and the line it leaves there.
std::string append_command(const std::string& text, const std::string& file);
std::string appended_line(const std::string& text);

std::string hex(const std::vector<unsigned char>& bytes);
std::string hex(const std::string& bytes);
std::vector<unsigned char> unhex(const std::string& text);

}  // namespace tarnpoll::testing
