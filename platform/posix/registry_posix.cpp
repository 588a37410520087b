// Native-messaging host registration: the host's manifest as a file in the
// browser's own folder of hosts.
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/posix_platform.h"
#include "platform/posix/support_posix.h"

namespace orvyne::posix {

namespace {

// The manifest is the file named host_name + ".json" inside where.folder; registering, looking up
// and unregistering all go through this one name.
std::string manifest_file(const NativeHostLocation& where, const std::string& host_name) {
    return join_path(where.folder, host_name + ".json", '/');
}

}  // namespace

Result<void> PosixPlatform::register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                                 const std::string&, std::string_view manifest_bytes) {
    // The folder is created first because the manifest write needs it to exist; each failure text
    // names the step that failed.
    if (auto r = create_dirs(where.folder); !r) return fail("Registry create_subkey failed: " + r.error());
    if (auto r = write_file(manifest_file(where, host_name), manifest_bytes); !r)
        return fail("Registry set_value failed: " + r.error());
    return success();
}

// The bool and any failure pass through from remove_path unchanged.
Result<bool> PosixPlatform::unregister_native_host(const NativeHostLocation& where, const std::string& host_name) {
    return remove_path(manifest_file(where, host_name));
}

Result<std::optional<std::string>> PosixPlatform::native_host_registration(const NativeHostLocation& where,
                                                                           const std::string& host_name) {
    std::string file = manifest_file(where, host_name);
    struct stat st;
    // lstat does not follow a symbolic link, so a link at that name counts as registered even when
    // its target is missing.
    if (lstat(file.c_str(), &st) == 0) return std::optional<std::string>(file);
    // A missing file, or a missing folder on the way to it, means not registered; any other errno
    // is a failure.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return errno_failure();
}

}  // namespace orvyne::posix
