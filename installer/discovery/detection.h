// Which supported AI clients are installed for the signed-in user. Only looks;
// never writes.
#pragma once

#include <vector>

#include "common/result.h"
#include "installer/discovery/client_info.h"
#include "platform/platform.h"

namespace orvyne::installer {

// Seven records in catalogue order; fails only with
// "could not determine home directory".
Result<std::vector<ClientInfo>> detect_clients(Platform& p);

}  // namespace orvyne::installer
