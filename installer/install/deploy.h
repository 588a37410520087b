// Puts the bridge service executable at its fixed place in the user's
// profile, stopping running copies first so the file can be replaced.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

struct DeployedService {
    std::string folder;           // roaming app data + "Orvyne"
    std::string executable_path;  // folder + the service executable's name
};

// Works out the roaming app-data folder afresh, creates the service folder,
// stops running copies and pauses 500 ms when something already exists at
// the executable path, then writes the image to a temporary file renamed
// over the executable, so a failed write (a full disk) keeps the old copy
// working.
// Failures: "Failed to create Orvyne directory: {}" and
// "Failed to install {}: {}" (executable file name, system error text).
Result<DeployedService> deploy_service(Platform& p, std::string_view image);

// Undoes deploy_service: stops running copies (and pauses) when the
// executable exists, deletes it and the native-host manifest beside it, and
// the service folder once it is empty. True when something was deleted,
// false when nothing was there. Failures: "Failed to remove {}: {}" (file
// name, system error text), or the home folder's.
Result<bool> remove_service(Platform& p);

}  // namespace orvyne::installer
