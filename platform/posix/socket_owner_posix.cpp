// Socket owners on POSIX: the uid the kernel keeps with each socket,
// against ours.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/socket_owner.h"
#include "platform/tcp_table.h"

namespace orvyne {

SocketOwnerAnswer row_owner(const TcpTableRow& row, const TcpSocketId&) {
    const std::string who = "uid " + std::to_string(row.uid);
    return {row.uid == ::geteuid() ? SocketOwner::this_user : SocketOwner::other_user, who};
}

SocketOwnerAnswer process_owner(unsigned long pid) {
    const std::string who = "process " + std::to_string(pid);
    // A process's /proc folder belongs to its effective uid.
    struct stat st;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return {SocketOwner::unknown, who + ": not found"};
    return {st.st_uid == ::geteuid() ? SocketOwner::this_user : SocketOwner::other_user, who};
}

unsigned long this_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace orvyne
