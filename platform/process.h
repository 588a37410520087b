// Process start-up facilities of the two executables: their command line,
// their standard streams and a thread with a stack of a chosen size. Unlike
// Platform, these act on the process itself, once, from main.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvyne {

// The program's arguments after its own name, as UTF-8. On Windows they are
// read from the system as UTF-16 (argv is in the ANSI code page there and
// loses what it cannot represent); an unpaired surrogate becomes U+FFFD.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Standard input, output and error carry bytes unchanged (no CRLF
// translation on Windows), and a reader that has gone away shows up as a
// failed write instead of ending the process (SIGPIPE on POSIX).
void use_binary_standard_streams();

// Large blocks of memory (a data set's arrays and text, a frame being read)
// go back to the system when they are freed, instead of staying with the
// process for later: a service that has replaced a large data set, or let
// go of one that unread answers kept alive, shrinks again.
void return_large_blocks_when_freed();

// For a program without a console of its own (the Windows setup program):
// standard streams that the parent did not hand over are joined to the
// parent's console, so a user in a terminal sees the output. Streams that
// were handed over (pipes, files) stay as they are. Elsewhere: nothing.
void attach_parent_console();

// Runs `job` on a new thread whose stack is `stack_bytes` large and waits for
// it. Fails, without running the job, when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace orvyne
