/*
 * On POSIX the write step is unlimited: the largest size_t value.
 */
#include <cstddef>
#include <limits>

#include "platform/socket_writes.h"

namespace orvyne {

std::size_t socket_write_step() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace orvyne
