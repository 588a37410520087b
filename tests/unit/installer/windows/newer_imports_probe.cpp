// Imports three functions of Windows 10 on purpose, so that the import
// check is seen to catch them (see tests/unit/CMakeLists.txt). Never run.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main(int argc, char**) {
    if (argc > 1000) {
        RECT frame{};
        AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(nullptr));
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
    return 0;
}
