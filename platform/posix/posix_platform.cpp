/*
 * Tells the POSIX system from compile-time macros and supplies the single process-wide platform.
 */
#include "platform/posix/posix_platform.h"

namespace orvyne {

namespace posix {

OsKind PosixPlatform::os_kind() const {
#if defined(__APPLE__)
    return OsKind::macos;
#elif defined(__linux__)
    return OsKind::linux;
#else
    return OsKind::other;
#endif
}

}  // namespace posix

Platform& system_platform() {
    // Built on first call and shared by every caller.
    static posix::PosixPlatform instance;
    return instance;
}

}  // namespace orvyne
