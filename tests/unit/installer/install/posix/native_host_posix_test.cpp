// The POSIX platform's native-host registration: a file in the browser's
// NativeMessagingHosts folder.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

// The system platform puts the manifest into the folder of the browser's
// row; its failure texts follow the registry steps.
class HostFolderTest : public ::testing::Test {
protected:
    std::string hosts() const { return dir / "config/google-chrome/NativeMessagingHosts"; }
    NativeHostLocation where() const { return {hosts(), "Software\\Google\\Chrome\\NativeMessagingHosts"}; }

    TempDir dir;
};

TEST_F(HostFolderTest, WritesTheSameBytesAsComOrvyneMcpJson) {
    auto r = system_platform().register_native_host(where(), "com.orvyne.mcp", "/x/orvyne-native-host.json", "{\n}\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(TempDir::read(hosts() + "/com.orvyne.mcp.json"), "{\n}\n");
    // Rewritten whole on the next run.
    ASSERT_TRUE(system_platform().register_native_host(where(), "com.orvyne.mcp", "/x/orvyne-native-host.json", "[]\n"));
    EXPECT_EQ(TempDir::read(hosts() + "/com.orvyne.mcp.json"), "[]\n");

    // Removed once; a second removal finds nothing and is no failure.
    auto gone = system_platform().unregister_native_host(where(), "com.orvyne.mcp");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_TRUE(*gone);
    EXPECT_FALSE(std::filesystem::exists(hosts() + "/com.orvyne.mcp.json"));
    gone = system_platform().unregister_native_host(where(), "com.orvyne.mcp");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(*gone);
}

TEST_F(HostFolderTest, FolderAndFileFailuresUseTheRegistryTexts) {
    dir.write("config/google-chrome", "a file, not a folder");
    auto r = system_platform().register_native_host(where(), "com.orvyne.mcp", "/x/m.json", "{}\n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Registry create_subkey failed: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();
    // Nothing to unregister below a file.
    auto gone = system_platform().unregister_native_host(where(), "com.orvyne.mcp");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(*gone);

    std::remove((dir / "config/google-chrome").c_str());
    dir.mkdir("config/google-chrome/NativeMessagingHosts/com.orvyne.mcp.json");
    r = system_platform().register_native_host(where(), "com.orvyne.mcp", "/x/m.json", "{}\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Registry set_value failed: " + os_error_text(EISDIR));
}

}  // namespace
}  // namespace orvyne
