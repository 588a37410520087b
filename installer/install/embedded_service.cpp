#include "installer/install/embedded_service.h"

// Defined by the assembler source that cmake/embed_file.cmake generates.
extern "C" const char orvyne_service_image_begin[];
extern "C" const char orvyne_service_image_end[];

namespace orvyne::installer {

std::string_view embedded_service_image() {
    return {orvyne_service_image_begin,
            static_cast<std::size_t>(orvyne_service_image_end - orvyne_service_image_begin)};
}

}  // namespace orvyne::installer
