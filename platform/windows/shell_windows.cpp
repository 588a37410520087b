// Other processes and the shell: stopping the service, opening a URL, and
// the end of this process.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/windows/support_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne::win {

namespace {

// Starts the program without a console window, its standard input at end
// of file and its output thrown away, and waits for it to end.
void run_hidden_and_wait(const std::wstring& program, std::wstring command) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in.ok() || !null_out.ok()) return;

    // Only these two handles reach the child, not every inheritable one.
    HANDLE handles[] = {null_in.get(), null_out.get()};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = null_out.get();
    si.StartupInfo.hStdError = null_out.get();
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    if (!started) return;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace

void WindowsPlatform::stop_service(const std::string& exe_path) {
    // taskkill from the system folder, never one that a search of the
    // installer's own folder or PATH would find first.
    std::wstring image = base_of(to_wide(exe_path));
    std::wstring system(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (n == 0 || n >= system.size()) return;
    system.resize(n);
    std::wstring program = system + L"\\taskkill.exe";
    std::wstring command = L"\"" + program + L"\" /IM \"" + image + L"\" /F";
    run_hidden_and_wait(program, command);
}

void WindowsPlatform::sleep_ms(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

Result<void> WindowsPlatform::open_url(const std::string& url) {
    // ShellExecuteExW hands the URL to the registered handler as it is;
    // going through cmd would expand %VARIABLES% inside it.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring target = to_wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    BOOL ok = ShellExecuteExW(&info);
    DWORD err = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!ok) return fail(os_error_text(static_cast<int>(err ? err : ERROR_NO_ASSOCIATION)));
    return success();
}

[[noreturn]] void WindowsPlatform::exit_process(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace orvyne::win
