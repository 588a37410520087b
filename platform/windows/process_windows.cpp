#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/platform.h"
#include "platform/windows/utf16.h"

namespace orvyne {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        std::wstring a = wide[i];
        if (!win::is_valid_utf16(a)) {
            for (std::size_t k = 0; k < a.size(); ++k) {
                wchar_t c = a[k];
                bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
                if (high && k + 1 < a.size() && a[k + 1] >= 0xDC00 && a[k + 1] <= 0xDFFF) {
                    ++k;
                } else if (high || low) {
                    a[k] = 0xFFFD;
                }
            }
        }
        args.push_back(win::to_utf8(a));
    }
    LocalFree(wide);
    return args;
}

// The C runtime's heap already gives each block of about a mebibyte or more
// (half that in a 32-bit process) pages of its own, taken from the system
// and returned when the block is freed.
void return_large_blocks_when_freed() {}

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

namespace {
bool handed_over(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void attach_parent_console() {
    const bool out = handed_over(STD_OUTPUT_HANDLE), err = handed_over(STD_ERROR_HANDLE);
    if (out && err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The C library set its streams up before the console was there.
    if (!out && std::freopen("CONOUT$", "w", stdout)) SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    if (!err && std::freopen("CONOUT$", "w", stderr)) SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

namespace {
unsigned __stdcall run_job(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
    // The size is the thread's reserve; pages are committed as it grows.
    uintptr_t t = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_job,
                                 const_cast<std::function<void()>*>(&job), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (t == 0) return fail(os_error_text(static_cast<int>(GetLastError())));
    HANDLE h = reinterpret_cast<HANDLE>(t);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return success();
}

}  // namespace orvyne
