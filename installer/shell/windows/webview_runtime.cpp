/*
 * Implements the Windows side of finding and starting WebView2. SystemSource answers discovery's
 * questions from the registry, the process environment, the disk and the shell's known folders;
 * find_installed_runtime runs discovery with it, then load_runtime loads the chosen library and
 * wraps its exported entry through bind_runtime_entry. That wrapper is the EnvironmentCreator that
 * create_environment hands to a Creation, which owns one request and at most one retry. A Creation
 * stays alive through the shared pointer captured by each completion handler and reports to its
 * done callback at most once.
 */
#include "installer/shell/windows/webview_runtime.h"

#include <shlobj.h>

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "installer/shell/windows/com.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

class SystemSource final : public webview::DiscoverySource {
public:
    // Gives nullopt when the key will not open, the value is missing, or its type is neither a
    // DWORD nor a string.
    std::optional<std::string> registry_string(webview::RegistryRoot root, webview::RegistryView view,
                                               const std::string& key, const std::string& value) override {
        // The view is always named: EdgeUpdate's entries sit in the 32-bit
        // view, and the flags mean the same on every Windows since XP x64.
        const REGSAM sam =
            KEY_QUERY_VALUE | (view == webview::RegistryView::view_32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root == webview::RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                          widen(key).c_str(), 0, sam, &opened) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        const std::wstring name = widen(value);
        std::optional<std::string> out;
        DWORD type = 0;
        DWORD bytes = 0;
        // The first query passes no buffer and only learns the value's size in bytes.
        if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
            // One extra zeroed wchar_t guarantees a terminator after the stored data.
            std::vector<BYTE> data(bytes + sizeof(wchar_t), 0);
            if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, data.data(), &bytes) == ERROR_SUCCESS) {
                // bytes now holds the size actually written, which decode relies on.
                out = decode(type, data, bytes);
            }
        }
        // Closed whether or not the value could be read.
        RegCloseKey(opened);
        return out;
    }
    std::optional<std::string> environment(std::string_view name) override {
        const std::wstring wide = widen(name);
        // With no buffer the call returns the size needed including the null: 0 when unset, 1 for
        // an empty value, and both give nullopt.
        const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (n <= 1) return std::nullopt;
        std::wstring value(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
        // A value that grew between the two calls is treated as absent rather than read truncated.
        if (got == 0 || got >= n) return std::nullopt;
        value.resize(got);
        return narrow(value);
    }
    bool file_exists(const std::string& path) override {
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        // A directory at the path does not count as a file.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    std::optional<std::string> program_files_x86() override { return known_folder(FOLDERID_ProgramFilesX86); }
    std::optional<std::string> local_app_data() override { return known_folder(FOLDERID_LocalAppData); }

private:
    static std::optional<std::string> decode(DWORD type, const std::vector<BYTE>& data, DWORD bytes) {
        // A four-byte DWORD becomes its decimal text, so 1 gives "1".
        if (type == REG_DWORD && bytes == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            return std::to_string(number);
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
        // The stored string need not end in a null; the buffer has one more.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
        // Cuts at the first null: "abc" stored with its terminator is 8 bytes, 4 characters,
        // trimmed to 3.
        text.resize(wcsnlen(text.c_str(), text.size()));
        if (type == REG_EXPAND_SZ) {
            // The count returned includes the terminating null, hence the resize to n - 1; if
            // expansion fails the unexpanded text is kept.
            const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
            std::wstring expanded(n, L'\0');
            if (n != 0 && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) == n) {
                expanded.resize(n - 1);
                text = std::move(expanded);
            }
        }
        return narrow(text);
    }

    static std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
        PWSTR path = nullptr;
        std::optional<std::string> out;
        // Gives nullopt when the shell cannot name the folder; the returned memory is freed either
        // way.
        if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) out = narrow(path);
        CoTaskMemFree(path);
        return out;
    }
};

// One creation and its one retry. Each try's handler knows its number, so
// a late answer of a try given up on is dropped.
class Creation : public std::enable_shared_from_this<Creation> {
public:
    Creation(EnvironmentCreator create, std::wstring folder, ICoreWebView2EnvironmentOptions* options,
             EnvironmentDone done)
        : create_(std::move(create)),
          folder_(std::move(folder)),
          options_(ComRef<ICoreWebView2EnvironmentOptions>::share(options)),
          done_(std::move(done)) {}

    // Numbers the try, then captures a shared pointer to this object in the handler; that capture
    // is what keeps the Creation alive once create_environment's own pointer is gone.
    void attempt() {
        const int number = ++attempts_;
        auto self = shared_from_this();
        auto handler =
            Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                     ICoreWebView2Environment*>::make([self, number](HRESULT hr, ICoreWebView2Environment* env) {
                // A success with a null environment is treated as failing with E_POINTER.
                if (FAILED(hr) || env == nullptr) {
                    self->failed(number, "the WebView2 environment could not be created: " +
                                             hresult_text(FAILED(hr) ? hr : E_POINTER));
                } else {
                    self->settle(number, env, "");
                }
                // The runtime is always told S_OK; the outcome travels through failed and settle
                // instead.
                return S_OK;
            });
        HRESULT hr = E_FAIL;
        std::string error;
        try {
            // An empty folder goes as null so the creator picks its own; a folder bound by
            // bind_runtime_entry replaces it anyway.
            hr = create_(folder_.empty() ? nullptr : folder_.c_str(), options_.get(), handler.get());
            if (FAILED(hr)) error = "the WebView2 runtime could not start: " + hresult_text(hr);
        } catch (const std::exception& e) {
            error = std::string("the WebView2 runtime could not start: ") + e.what();
        }
        // A synchronous failure of the first try starts the retry inside this same call.
        if (!error.empty()) failed(number, error);
    }

private:
    // The first try plus one retry.
    static constexpr int kAttempts = 2;

    void failed(int number, const std::string& error) {
        // Drops stale answers: try 1's handler reporting after try 2 began has number 1 against
        // attempts_ 2.
        if (number != attempts_ || settled_) return;
        // After try 1 this retries; after try 2 the error is reported.
        if (attempts_ < kAttempts) {
            attempt();
            return;
        }
        settle(number, nullptr, error);
    }

    void settle(int number, ICoreWebView2Environment* env, const std::string& error) {
        if (number != attempts_ || settled_) return;
        // Set before calling done_ so a re-entrant answer cannot report twice.
        settled_ = true;
        done_(env, error);
    }

    EnvironmentCreator create_;
    std::wstring folder_;
    ComRef<ICoreWebView2EnvironmentOptions> options_;
    EnvironmentDone done_;
    int attempts_ = 0;
    bool settled_ = false;
};

}  // namespace

std::unique_ptr<webview::DiscoverySource> system_discovery_source() { return std::make_unique<SystemSource>(); }

std::string executable_path() {
    // Starts at MAX_PATH characters and doubles, 260 then 520, while the call fills the whole
    // buffer, which means the path was cut short.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A failed lookup gives an empty path.
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

EnvironmentCreator bind_runtime_entry(RuntimeEntry entry, webview::RuntimeType type,
                                      std::optional<std::string> user_data_folder) {
    // The runtime receives the discovery enum's numeric value.
    const int runtime_type = static_cast<int>(type);
    std::optional<std::wstring> folder;
    if (user_data_folder) folder = widen(*user_data_folder);
    return [entry, runtime_type, folder](PCWSTR caller_folder, ICoreWebView2EnvironmentOptions* options,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        // TRUE asks to share a running browser process; a folder named by a variable or policy
        // overrides the caller's.
        return entry(TRUE, runtime_type, folder ? folder->c_str() : caller_folder, options, handler);
    };
}

Result<EnvironmentCreator> load_runtime(const webview::FoundRuntime& runtime,
                                        const std::optional<std::string>& user_data_folder) {
    // Its own folder first for the libraries it depends on.
    HMODULE module = LoadLibraryExW(widen(runtime.library).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The loader's error code is read before anything else can change it.
    if (module == nullptr) {
        return fail("the WebView2 runtime at " + runtime.library +
                    " could not be loaded: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    auto entry = reinterpret_cast<RuntimeEntry>(reinterpret_cast<void*>(GetProcAddress(module, kRuntimeEntryName)));
    if (entry == nullptr) {
        // Freed only here, where no entry exists to call back into the library.
        FreeLibrary(module);
        return fail("the WebView2 runtime at " + runtime.library + " has no environment entry");
    }
    // The browser it starts calls back into the library: it is never freed.
    return bind_runtime_entry(entry, runtime.type, user_data_folder);
}

Result<EnvironmentCreator> find_installed_runtime() {
    const auto source = system_discovery_source();
    const webview::RuntimeDiscovery found = webview::discover_runtime(*source, executable_path());
    // Discovery's own reason is passed through unchanged.
    if (!found.runtime) return fail(found.failure);
    return load_runtime(*found.runtime, found.user_data_folder);
}

void create_environment(const EnvironmentCreator& create, const std::wstring& user_data_folder,
                        ICoreWebView2EnvironmentOptions* options, EnvironmentDone done) {
    // The temporary shared pointer ends with this statement; the Creation lives on through its
    // handlers' captures.
    std::make_shared<Creation>(create, user_data_folder, options, std::move(done))->attempt();
}

}  // namespace orvyne::installer::win
