// Stands in for the window in builds configured without it
// (-DORVYNE_BUILD_GUI=OFF): the silent command line still works.
#include <cstdio>

#include "installer/shell/wizard_window.h"

namespace orvyne::installer {

int run_wizard_window(Platform&) {
    std::fprintf(stderr, "error while running Orvyne installer: this build has no setup window\n");
    return 101;
}

int run_webview_info(Platform&) {
    std::fprintf(stderr, "orvyne-setup: --webview-info: this build has no setup window, so no WebView2 to look up\n");
    return 2;
}

}  // namespace orvyne::installer
