#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

// The system platform puts the manifest where Chrome on this OS looks for
// per-user hosts; its failure texts follow the registry steps.
class ChromeHostFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* x = getenv("XDG_CONFIG_HOME")) saved = x;
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        if (saved) setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    std::string hosts() const { return dir / "config/google-chrome/NativeMessagingHosts"; }

    TempDir dir;
    std::optional<std::string> saved;
};

TEST_F(ChromeHostFolderTest, WritesTheSameBytesAsComOrvyneMcpJson) {
    auto r = system_platform().register_native_host("com.orvyne.mcp", "/x/orvyne-native-host.json", "{\n}\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(TempDir::read(hosts() + "/com.orvyne.mcp.json"), "{\n}\n");
    // Rewritten whole on the next run.
    ASSERT_TRUE(system_platform().register_native_host("com.orvyne.mcp", "/x/orvyne-native-host.json", "[]\n"));
    EXPECT_EQ(TempDir::read(hosts() + "/com.orvyne.mcp.json"), "[]\n");
}

TEST_F(ChromeHostFolderTest, FolderAndFileFailuresUseTheRegistryTexts) {
    dir.write("config/google-chrome", "a file, not a folder");
    auto r = system_platform().register_native_host("com.orvyne.mcp", "/x/m.json", "{}\n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Registry create_subkey failed: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();

    std::remove((dir / "config/google-chrome").c_str());
    dir.mkdir("config/google-chrome/NativeMessagingHosts/com.orvyne.mcp.json");
    r = system_platform().register_native_host("com.orvyne.mcp", "/x/m.json", "{}\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Registry set_value failed: " + os_error_text(EISDIR));
}

}  // namespace
}  // namespace orvyne
