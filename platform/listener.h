// How this system's listening sockets are to be opened.
#pragma once

namespace orvyne {

// Whether a listening socket is opened with the reuse-address option. On
// POSIX it lets a restarted service take its port while the old connections
// linger in TIME_WAIT, and a live listener still makes bind fail. On Windows
// the same option would let a socket take a port that is live, so it stays
// off there.
bool listener_reuses_address();

}  // namespace orvyne
