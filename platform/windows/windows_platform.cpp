/*
 * Gives the one WindowsPlatform, built on first use, as the Platform.
 */
#include "platform/windows/windows_platform.h"

namespace orvyne {

Platform& system_platform() {
    static win::WindowsPlatform instance;
    return instance;
}

}  // namespace orvyne
