// Test support for the Windows build under Wine: runs one program with
// environment variables that Wine would otherwise set from its own registry
// whenever a program is started from Linux (APPDATA, LOCALAPPDATA). Each ORVYNE_TEST_SET_<NAME>=<value> in the environment
// becomes <NAME>=<value> for the program; the rest is passed on unchanged.
//
//   env_launcher.exe <program> [arguments...]
//
// The program shares the launcher's standard streams and ends with it: it
// runs in a job that is killed when the launcher's last handle to it goes,
// so killing the launcher (as the tests do) kills the program too. The
// launcher ends with the program's exit code.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

void apply_overrides() {
    const std::wstring prefix = L"ORVYNE_TEST_SET_";
    std::vector<std::pair<std::wstring, std::wstring>> sets;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        auto eq = entry.find(L'=');
        if (eq == std::wstring::npos) continue;
        sets.emplace_back(entry.substr(prefix.size(), eq - prefix.size()), entry.substr(eq + 1));
        sets.emplace_back(entry.substr(0, eq), L"");
    }
    FreeEnvironmentStringsW(block);
    for (auto& [name, value] : sets) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            SetEnvironmentVariableW(name.c_str(), nullptr);
        else
            SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
}

HANDLE inheritable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 125;
    apply_overrides();
    std::wstring command;
    for (int i = 1; i < argc; ++i) command += (i > 1 ? L" " : L"") + quoted(argv[i]);

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
        return 126;
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}
