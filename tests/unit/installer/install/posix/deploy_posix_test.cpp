#include <sys/stat.h>

#include <gtest/gtest.h>

#include "installer/install/deploy.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

// The deployed service must run: a first install makes it executable, and a
// re-install gives back execute bits that the old file had lost.
TEST(DeployPosix, TheWrittenImageIsExecutable) {
    for (bool earlier_file : {false, true}) {
        SCOPED_TRACE(earlier_file ? "re-install over a file without execute bits" : "first install");
        TempDir dir;
        FakePlatform fake;
        fake.home = dir / "home";
        fake.set_env("APPDATA", dir / "roaming");
        const std::string exe = dir / "roaming/Orvyne/orvyne-mcp-service";
        if (earlier_file) {
            dir.write("roaming/Orvyne/orvyne-mcp-service", std::string(100, 'x'));
            ASSERT_EQ(chmod(exe.c_str(), 0600), 0);
        }
        ASSERT_TRUE(deploy_service(fake, "image bytes"));
        struct stat st;
        ASSERT_EQ(stat(exe.c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
    }
}

}  // namespace
}  // namespace orvyne::installer
