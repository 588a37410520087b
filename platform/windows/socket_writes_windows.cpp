#include <cstddef>

#include "platform/socket_writes.h"

namespace orvyne {

// A client that takes a quarter of a megabyte within the write limit keeps
// its answer coming; the socket's own buffering keeps the steps flowing.
std::size_t socket_write_step() { return 256 * 1024; }

}  // namespace orvyne
