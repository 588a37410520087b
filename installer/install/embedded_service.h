// The bridge service executable, built together with the installer and
// carried in its read-only data.
#pragma once

#include <string_view>

namespace orvyne::installer {

// The whole executable image; a view of the installer's own data, valid for
// the life of the process.
std::string_view embedded_service_image();

}  // namespace orvyne::installer
