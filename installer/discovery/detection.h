// Which supported AI clients are installed for the signed-in user. Only looks;
// never writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "installer/discovery/client_info.h"
#include "platform/platform.h"

namespace orvyne::installer {

// One record per catalogue row, in catalogue order; fails only with
// "could not determine home directory".
Result<std::vector<ClientInfo>> detect_clients(Platform& p);

// One record whose `detected` says whether the probe path exists (a folder or
// a file, following links; any failure to look counts as absent).
ClientInfo make_client_info(Platform& p, std::string_view id, std::string_view label, const std::string& probe,
                            std::optional<std::string_view> note);

}  // namespace orvyne::installer
