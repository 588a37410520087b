/*
 * On POSIX every listening socket takes the reuse-address option.
 */
#include "platform/listener.h"

namespace orvyne {

bool listener_reuses_address() { return true; }

}  // namespace orvyne
