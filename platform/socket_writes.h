// How much one asynchronous write on a connected socket may hand the system.
#pragma once

#include <cstddef>

namespace orvyne {

// The most bytes one write step should carry. On POSIX a write ends as soon
// as the socket took some of it, so a step of any size reports the client's
// progress; no limit. On Windows an overlapped send ends only once the socket
// took all of it, so a step holding a whole large answer would report no
// progress until a slow client had read nearly all of it, and a time limit
// counted between steps would cut off a client that keeps reading.
std::size_t socket_write_step();

}  // namespace orvyne
