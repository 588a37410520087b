// Which process listens on a TCP port, from Linux's /proc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::posix {

// The inode of a socket in the listening state on the port, from the text of
// /proc/net/tcp or /proc/net/tcp6; nullopt when the table has none.
std::optional<unsigned long> listening_inode(std::string_view table, unsigned short port);

// Looks the port up in both tables, then the inode among the open
// descriptors of every process that can be seen. A port held by a process
// that cannot be seen gives a ProcessInfo without pid. Systems without
// /proc/net fail with the OS error.
Result<std::optional<ProcessInfo>> listening_process(unsigned short port);

}  // namespace orvyne::posix
