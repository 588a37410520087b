/*
 * Exercises the Windows Platform against the live system. It covers UTF-16/UTF-8 conversion, error
 * text, environment and home folder, and reads and atomic writes under non-ASCII names. It checks
 * that devices, pipes and read-only files are refused, that stale temporary files are tidied, and
 * how native-messaging registry keys behave. It also covers listening-socket owners and stopping a
 * service. Each test works in its own TempDir, or on names carrying this process id, and many
 * count a folder's entries to show that nothing was left behind or created.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/windows/utf16.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

// The three-byte forms of lone surrogates let to_wide restore them exactly, even though
// is_valid_utf8 rejects those bytes.
TEST(Utf16, RoundTripsAndKeepsLoneSurrogatesDistinct) {
    struct Case {
        std::wstring wide;
        std::string utf8;
        bool valid;
    } cases[] = {
        {L"plain", "plain", true},
        {L"J\u00f6s\u00e9 \u2026", "J\xC3\xB6s\xC3\xA9 \xE2\x80\xA6", true},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80", true},
        // An unpaired surrogate keeps its own three bytes, which UTF-8 refuses.
        {std::wstring{L'a', wchar_t(0xD800)}, "a\xED\xA0\x80", false},
        {std::wstring{wchar_t(0xDC00), L'b'}, "\xED\xB0\x80" "b", false},
    };
    // Every case is checked both ways, and the two validity checks must agree: the wide text is
    // valid UTF-16 exactly when its UTF-8 form is valid UTF-8.
    for (const auto& c : cases) {
        EXPECT_EQ(win::to_utf8(c.wide), c.utf8);
        EXPECT_EQ(win::to_wide(c.utf8), c.wide);
        EXPECT_EQ(win::is_valid_utf16(c.wide), c.valid);
        EXPECT_EQ(is_valid_utf8(c.utf8), c.valid);
    }
    // Bytes that are no UTF-8 at all become U+FFFD.
    EXPECT_EQ(win::to_wide("a\xFF" "b"), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
}

// For ERROR_ACCESS_DENIED (5) the text must end in " (os error 5)", be longer than that suffix and
// hold no CR or LF.
TEST(WindowsPlatform, OsErrorTextIsOneLineWithTheCode) {
    for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        std::string text = os_error_text(code);
        std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
}

TEST(WindowsPlatform, EnvironmentAsUnicode) {
    auto& p = system_platform();
    // Set through the wide API, so env must read the wide environment and convert it: ö and é come
    // back as two UTF-8 bytes each.
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", L"C:\\Users\\J\u00f6s\u00e9");
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::set);
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").value, "C:\\Users\\J\xC3\xB6s\xC3\xA9");
    const wchar_t lone[] = {L'x', wchar_t(0xD800), 0};
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", lone);
    // A lone surrogate yields not_unicode instead of a lossy or substituted value.
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::not_unicode);
    // A null value deletes the variable, which env reports as unset rather than as empty.
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", nullptr);
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::unset);
    // A value longer than any first guess at its size.
    std::wstring big(5000, L'v');
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", big.c_str());
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").value, std::string(5000, 'v'));
    // Deletes the variable so that no other test sees it.
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", nullptr);
}

// The home folder must exist as a directory, not just be some text.
TEST(WindowsPlatform, HomeIsTheProfileFolderAndNoVariable) {
    auto& p = system_platform();
    auto home = p.home_directory();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(p.metadata(*home)->is_dir) << *home;
    EXPECT_EQ(p.separator(), '\\');
    EXPECT_EQ(p.os_kind(), OsKind::windows);
}

TEST(WindowsPlatform, NonAsciiNamesThroughEveryFileOperation) {
    TempDir t;
    auto& p = system_platform();
    // Three nested non-ASCII levels, the last one outside the Basic Multilingual Plane, so every
    // path goes through surrogate pairs.
    const std::string folder = join_path(t.str(), "J\xC3\xB6s\xC3\xA9\\\xE2\x80\xA6\\\xF0\x9F\x98\x80", '\\');
    ASSERT_TRUE(p.create_dirs(folder).ok());
    // A second create_dirs on a folder that already exists still succeeds.
    ASSERT_TRUE(p.create_dirs(folder).ok());
    const std::string file = join_path(folder, "\xC3\xBC.json", '\\');
    ASSERT_TRUE(p.write_file(file, "{}\n").ok());
    EXPECT_EQ(*p.read_file(file), "{}\n");
    EXPECT_TRUE(p.metadata(file)->is_file);
    EXPECT_TRUE(p.metadata(folder)->is_dir);
    auto names = p.list_dir(folder);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"\xC3\xBC.json"});
    // 100000 bytes goes through write_executable's path and is read back at full length.
    ASSERT_TRUE(p.write_executable(join_path(folder, "s.exe", '\\'), std::string(100000, 'x')).ok());
    EXPECT_EQ(p.read_file(join_path(folder, "s.exe", '\\'))->size(), 100000u);

    // A file standing where a folder is asked for makes create_dirs fail.
    EXPECT_FALSE(p.create_dirs(file).ok());
    EXPECT_FALSE(p.metadata(join_path(folder, "missing", '\\')).ok());
    auto missing = p.list_dir(join_path(folder, "missing", '\\'));
    ASSERT_FALSE(missing.ok());
    // Failures carry the os_error_text suffix, as the error-text test checks.
    EXPECT_NE(missing.error().find(" (os error "), std::string::npos);
    // Writing over a folder must fail rather than replace it.
    EXPECT_FALSE(p.write_file(folder, "x").ok());
}

// Replacing a hidden file keeps it hidden, and exactly one entry remains, so no temporary file is
// left.
TEST(WindowsPlatform, AtomicWriteKeepsAttributesAndLeavesNoTemporary) {
    TempDir t;
    auto& p = system_platform();
    const std::string target = t.write("c\\config.json", "old");
    const std::wstring w = win::to_wide(target);
    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(p.write_file(target, "a longer new content").ok());
    EXPECT_EQ(TempDir::read(target), "a longer new content");
    EXPECT_NE(GetFileAttributesW(w.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);
    // A new file is created whole as well.
    ASSERT_TRUE(p.write_file(t / "c\\new.json", "n").ok());
    EXPECT_EQ(TempDir::read(t / "c\\new.json"), "n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 2);
}

// A named pipe that nobody writes to: reading it would wait for ever.
class SilentPipe {
public:
    // The name carries the process id and a tag, so parallel runs and the two pipes of one test do
    // not clash. One instance is allowed, and a failed create leaves server_ invalid, as
    // listening() reports.
    explicit SilentPipe(const std::string& tag)
        : name_("\\\\.\\pipe\\orvyne-unit-" + std::to_string(GetCurrentProcessId()) + "-" + tag),
          server_(CreateNamedPipeW(win::to_wide(name_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                   0, 0, nullptr)) {}
    ~SilentPipe() {
        // Only handles that were actually opened are closed.
        if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    // Copying is deleted so that no handle is ever closed twice.
    SilentPipe(const SilentPipe&) = delete;
    SilentPipe& operator=(const SilentPipe&) = delete;
    const std::string& name() const { return name_; }
    bool listening() const { return server_ != INVALID_HANDLE_VALUE; }
    // Takes the pipe's one instance, so any further client finds it busy.
    // False when someone else has taken it already.
    bool connect() {
        // Share mode 0 with OPEN_EXISTING opens the existing pipe; it fails if the one instance is
        // already taken.
        client_ = CreateFileW(win::to_wide(name_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
        return client_ != INVALID_HANDLE_VALUE;
    }

private:
    // Full pipe path, as the Platform calls under test receive it.
    std::string name_;
    // Server end; INVALID_HANDLE_VALUE when creation failed.
    HANDLE server_;
    // Client end, set by connect().
    HANDLE client_ = INVALID_HANDLE_VALUE;
};

// Device names, reserved names in a folder, a free pipe and a busy pipe must all report metadata
// with no file, folder or read-only flag. Reading them and both kinds of writing must fail with
// "not a regular file".
TEST(WindowsPlatform, OnlyDiskFilesAreReadOrReplaced) {
    TempDir t;
    auto& p = system_platform();
    SilentPipe waiting("waiting");
    SilentPipe busy("busy");
    ASSERT_TRUE(waiting.listening() && busy.listening());
    // Taking the busy pipe's only instance means any opener would get a busy error rather than
    // block.
    ASSERT_TRUE(busy.connect());
    const std::string folder_file = t.write("c\\keep.json", "{}");
    for (const std::string& path : {std::string("\\\\.\\NUL"), std::string("NUL"), std::string("CON"),
                                    // Reserved names stand for the device in any folder.
                                    t / "c\\nul.json", t / "c\\con", t / "c\\COM1.json",
                                    waiting.name(), busy.name()}) {
        SCOPED_TRACE(path);
        auto meta = p.metadata(path);
        ASSERT_TRUE(meta.ok()) << meta.error();
        EXPECT_FALSE(meta->is_file || meta->is_dir || meta->read_only);
        auto r = p.read_file(path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "not a regular file");
        // Member pointers run the same checks for write_file and write_executable.
        for (auto write : {&Platform::write_file, &Platform::write_executable}) {
            auto w = (p.*write)(path, "x");
            ASSERT_FALSE(w.ok());
            EXPECT_EQ(w.error(), "not a regular file");
        }
    }
    // None of it connected to the waiting pipe: its one instance is still free.
    EXPECT_TRUE(waiting.connect());
    // Nothing was created beside the real file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);
    // The real file beside the device names keeps its content.
    EXPECT_EQ(TempDir::read(folder_file), "{}");
}

// A read-only and hidden file refuses both writes with the access-denied text. Its content and
// both attributes stay, and no temporary file is left. With read-only cleared, write_file succeeds
// and hidden is kept.
TEST(WindowsPlatform, ReadOnlyFileIsNotReplaced) {
    TempDir t;
    auto& p = system_platform();
    const std::string path = t.write("c\\ro.json", "old");
    const std::wstring w = win::to_wide(path);
    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(p.metadata(path)->read_only);
    EXPECT_TRUE(p.metadata(path)->is_file);
    // The folder holding the file is not reported read-only.
    EXPECT_FALSE(p.metadata(t / "c")->read_only);
    for (auto write : {&Platform::write_file, &Platform::write_executable}) {
        auto r = (p.*write)(path, "new");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), os_error_text(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(TempDir::read(path), "old");
    EXPECT_EQ(GetFileAttributesW(w.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);

    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(p.metadata(path)->read_only);
    ASSERT_TRUE(p.write_file(path, "new").ok());
    EXPECT_EQ(TempDir::read(path), "new");
    EXPECT_EQ(GetFileAttributesW(w.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// One byte over kMaxReadBytes is refused with ERROR_FILE_TOO_LARGE's text; exactly kMaxReadBytes
// is read whole.
TEST(WindowsPlatform, ReadStopsAtTheCap) {
    TempDir t;
    const std::string big = t.write("big.json", "");
    std::filesystem::resize_file(big, kMaxReadBytes + 1);
    auto r = system_platform().read_file(big);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(ERROR_FILE_TOO_LARGE));
    std::filesystem::resize_file(big, kMaxReadBytes);
    auto whole = system_platform().read_file(big);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->size(), kMaxReadBytes);
}

// Dates a file or folder five minutes back.
void make_old(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets this handle open a folder as well as a file.
    HANDLE h = CreateFileW(win::to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts 100 ns ticks, so 5 × 60 × 10,000,000 = 3,000,000,000 ticks is five minutes.
    t.QuadPart -= 5ULL * 60 * 10'000'000;
    FILETIME then{t.LowPart, t.HighPart};
    // Only the last-write time is changed; creation and access times are left as they are.
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then)) << path;
    CloseHandle(h);
}

// Temporary files named .<target>.<pid>.<number>.tmp are removed by the next write to the target
// when they are older, or when their writer id is not running. The running writer's file, near
// misses of the pattern, another target's files and a folder all stay.
TEST(WindowsPlatform, StaleTemporaryFilesOfAKilledWriteAreRemoved) {
    TempDir t;
    auto& p = system_platform();
    const std::string target = t.write("c\\config.json", "old");
    // This process is a writer that runs; no process has the highest id.
    const std::string running = std::to_string(GetCurrentProcessId());
    struct Case {
        std::string name;
        bool stale;
        bool removed;
    } cases[] = {
        {".config.json.4242.123456789.tmp", true, true},
        {".CONFIG.JSON.4242.123456790.tmp", true, true},               // the same file name to the system
        {".config.json." + running + ".123456791.tmp", false, false},  // a write that may still be running
        {".config.json.4294967292.123456793.tmp", false, true},        // its writer has ended
        {".config.json.4242.tmp", true, false},                        // not our pattern
        {".config.json.42x2.123456789.tmp", true, false},
        {".config.json.4242.123456789.tmp.bak", true, false},
        {".config.json.4242.123456789.TMP.json", true, false},
        {".other.json.4242.123456789.tmp", true, false},  // another target's
        {"config.json.4242.123456789.tmp", true, false},
    };
    for (const auto& c : cases) {
        const std::string path = t.write("c\\" + c.name, "{\"secret\": 1}");
        // Only cases marked stale are dated back; the others keep their fresh times.
        if (c.stale) make_old(path);
    }
    // A folder of that name is nobody's temporary file.
    const std::string folder = t.mkdir("c\\.config.json.4242.123456792.tmp");
    make_old(folder);

    // The tidying happens as part of this ordinary write to the target.
    ASSERT_TRUE(p.write_file(target, "new").ok());
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(t / ("c\\" + c.name)), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(TempDir::read(target), "new");

    // The service image's folder is tidied the same way.
    const std::string exe = t.write("Orvyne\\orvyne-mcp-service.exe", "old image");
    const std::string left = t.write("Orvyne\\.orvyne-mcp-service.exe.77.88.tmp", "half an image");
    make_old(left);
    // write_executable tidies its folder the same way, here removing an old .77.88.tmp image.
    ASSERT_TRUE(p.write_executable(exe, "new image").ok());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(TempDir::read(exe), "new image");
}

// While the image is held open with read sharing only, write_executable fails with an os error,
// leaves the old content, and creates no second entry. Once the handle is closed it succeeds,
// keeps the hidden attribute, and can create a file that did not exist.
TEST(WindowsPlatform, ExecutableIsReplacedWholeOrNotAtAll) {
    TempDir t;
    auto& p = system_platform();
    const std::string exe = t.write("Orvyne\\orvyne-mcp-service.exe", "old working copy");
    const std::wstring w = win::to_wide(exe);
    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        // Held open as a service that did not stop holds its image: the
        // new image cannot take its place.
        HANDLE held = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        auto r = p.write_executable(exe, "a much larger new image");
        // The handle is closed before the assertions, so a failing ASSERT cannot leave the file
        // locked for the checks after it.
        CloseHandle(held);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
    }
    EXPECT_EQ(TempDir::read(exe), "old working copy");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "Orvyne"), {}), 1);

    ASSERT_TRUE(p.write_executable(exe, "new image").ok());
    EXPECT_EQ(TempDir::read(exe), "new image");
    EXPECT_NE(GetFileAttributesW(w.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "Orvyne"), {}), 1);
    // A first deployment creates the file.
    ASSERT_TRUE(p.write_executable(t / "Orvyne\\second.exe", "image").ok());
    EXPECT_EQ(TempDir::read(t / "Orvyne\\second.exe"), "image");
}

// Registering stores the manifest path as the key's default REG_SZ value, raw-read here with its
// terminator. Registering twice succeeds, the first unregister reports true and the second false,
// and native_host_registration sees nothing before and nothing after.
TEST(WindowsPlatform, NativeHostKeyHoldsTheManifestPath) {
    auto& p = system_platform();
    const NativeHostLocation chrome{"", "Software\\Google\\Chrome\\NativeMessagingHosts"};
    const std::string host = "com.orvyne.unit-test-" + std::to_string(GetCurrentProcessId());
    const std::string manifest = "C:\\Users\\J\xC3\xB6s\xC3\xA9\\AppData\\Roaming\\Orvyne\\orvyne-native-host.json";
    auto before = p.native_host_registration(chrome, host);
    ASSERT_TRUE(p.register_native_host(chrome, host, manifest, "{}").ok());
    // Registered twice: the value is simply set again.
    ASSERT_TRUE(p.register_native_host(chrome, host, manifest, "{}").ok());
    auto read_back = p.native_host_registration(chrome, host);

    const std::wstring key = L"Software\\Google\\Chrome\\NativeMessagingHosts\\" + win::to_wide(host);
    wchar_t data[512];
    // size starts as the buffer's 1024 bytes, and RegGetValueW replaces it with the byte count it
    // wrote.
    DWORD size = sizeof data, type = 0;
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
    // Removing says whether there was a registration; a second time is no failure.
    auto removed = p.unregister_native_host(chrome, host);
    auto again = p.unregister_native_host(chrome, host);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    ASSERT_TRUE(removed.ok() && again.ok());
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(*again);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(win::to_utf8(data), manifest);
    // Expected size: the wide manifest's length plus one terminator, times two bytes.
    EXPECT_EQ(size, (win::to_wide(manifest).size() + 1) * sizeof(wchar_t));
    // Reading the registration back names the manifest; none before, none after.
    ASSERT_TRUE(before.ok() && read_back.ok());
    EXPECT_EQ(*before, std::nullopt);
    EXPECT_EQ(*read_back, std::optional<std::string>(manifest));
    auto after = p.native_host_registration(chrome, host);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, std::nullopt);
}

// A key that exists but has no default value reads as no registration, not as an error; the key is
// deleted before the result is checked.
TEST(WindowsPlatform, NativeHostKeyWithoutDefaultValueRegistersNothing) {
    auto& p = system_platform();
    const NativeHostLocation chrome{"", "Software\\Google\\Chrome\\NativeMessagingHosts"};
    const std::string host = "com.orvyne.unit-test-empty-" + std::to_string(GetCurrentProcessId());
    const std::wstring key = L"Software\\Google\\Chrome\\NativeMessagingHosts\\" + win::to_wide(host);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    auto r = p.native_host_registration(chrome, host);
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, std::nullopt);
}

// The owner of a listening socket is found in the TCP table, IPv4 and IPv6.
TEST(WindowsPlatform, ListeningProcessIsThisOne) {
    WSADATA wsa;
    // Winsock must be started before socket() and is released at the end.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    for (int family : {AF_INET, AF_INET6}) {
        SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(s, INVALID_SOCKET);
        sockaddr_storage addr{};
        int len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        }
        // A family that cannot bind loopback, such as IPv6 where it is absent, is skipped rather
        // than failed.
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            closesocket(s);
            continue;  // no IPv6 loopback here
        }
        ASSERT_EQ(listen(s, 1), 0);
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        unsigned short port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        auto owner = system_platform().listening_process(port);
        // The socket is closed before the assertions, so an early return cannot leave the port
        // listening.
        closesocket(s);
        auto gone = system_platform().listening_process(port);
        ASSERT_TRUE(owner.ok()) << owner.error();
        ASSERT_TRUE(owner->has_value()) << "family " << family;
        // Wine lists the socket but leaves its owner out (0), which reads as
        // a process that cannot be seen; Windows names it.
        const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        if (!wine || (*owner)->pid) {
            ASSERT_TRUE((*owner)->pid.has_value());
            EXPECT_EQ(*(*owner)->pid, GetCurrentProcessId());
            EXPECT_EQ((*owner)->name, "platform_tests.exe");
        }
        ASSERT_TRUE(gone.ok());
        EXPECT_FALSE(gone->has_value());
    }
    WSACleanup();
}

TEST(WindowsPlatform, StoppingAServiceThatDoesNotRunReturns) {
    // Nothing runs under this image name: the call comes back (twice), and
    // stopping never touches the executable file itself.
    TempDir t;
    const std::string exe = t.write("orvyne-unit-test-not-running.exe", "image");
    auto& p = system_platform();
    // Called twice to show that a second stop of a service that is not running also returns.
    p.stop_service(exe);
    p.stop_service(exe);
    EXPECT_EQ(TempDir::read(exe), "image");
}

}  // namespace
}  // namespace orvyne
