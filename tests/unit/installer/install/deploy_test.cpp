/*
 * Tests deploy_service, which copies the service image into an Orvyne folder under the APPDATA
 * directory and reports the folder and executable paths. Each test checks the result or the error
 * text, and also the FakePlatform's recorded calls, which show whether an existing executable was
 * stopped before it was overwritten. A fresh TempDir holds the files for each test.
 */
#include "installer/install/deploy.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

class DeployTest : public ::testing::Test {
protected:
    // APPDATA points inside the temporary directory, so the Orvyne folder and executable are
    // created there and not in the real profile.
    void SetUp() override {
        fake.home = dir / "home";
        fake.set_env("APPDATA", dir / "roaming");
    }
    std::string folder() const { return dir / "roaming/Orvyne"; }
    std::string exe() const { return dir / "roaming/Orvyne/orvyne-mcp-service"; }

    TempDir dir;
    FakePlatform fake;
    // The explicit length 16 keeps the bytes after the embedded NUL, so comparing the file with
    // this string checks every byte written.
    const std::string image = std::string("\x7f" "ELF\0image bytes", 16);
};

TEST_F(DeployTest, FirstInstallCreatesTheFolderAndWritesTheImageWithoutStopping) {
    auto r = deploy_service(fake, image);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->folder, folder());
    EXPECT_EQ(r->executable_path, exe());
    // With no executable present, nothing is stopped and no pause is recorded: the only call is
    // the write.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"write_executable " + exe()});
    EXPECT_EQ(TempDir::read(exe()), image);
}

TEST_F(DeployTest, ReinstallStopsPausesThenReplacesTheWholeFile) {
    // The old 100-byte file is longer than the 16-byte image, so reading back exactly the image
    // shows the file was replaced, not overwritten in place.
    dir.write("roaming/Orvyne/orvyne-mcp-service", std::string(100, 'x'));
    auto r = deploy_service(fake, image);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"stop_service " + exe(), "sleep_ms 500",
                                                    "write_executable " + exe()}));
    EXPECT_EQ(TempDir::read(exe()), image);
}

TEST_F(DeployTest, FailuresEndTheDeploymentWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(TempDir&, FakePlatform&)> arrange;
        std::string expected;            // whole text, or the part before the system's text
        bool system_text;                // the system's error text follows `expected`
        std::vector<std::string> calls;  // relative to the executable path
    };
    std::vector<Case> cases = {
        {"folder where the executable should be",
         [](TempDir& d, FakePlatform&) { d.mkdir("roaming/Orvyne/orvyne-mcp-service"); },
         "Failed to install orvyne-mcp-service: ", true,
         {"stop_service", "sleep_ms 500", "write_executable"}},
        {"application-data folder is a file",
         [](TempDir& d, FakePlatform&) { d.write("roaming", "not a folder"); },
         "Failed to create Orvyne directory: ", true,
         {}},
        {"write refused", [](TempDir&, FakePlatform& f) {
             // This key must match the path deploy_service writes to, which is why it is built
             // from the same APPDATA value the fake hands out.
             f.write_errors[f.environment["APPDATA"].value + "/Orvyne/orvyne-mcp-service"] =
                 "Text file busy (os error 26)";
         },
         "Failed to install orvyne-mcp-service: Text file busy (os error 26)", false,
         {"write_executable"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        FakePlatform f;
        f.home = d / "home";
        f.set_env("APPDATA", d / "roaming");
        c.arrange(d, f);
        auto r = deploy_service(f, image);
        ASSERT_FALSE(r);
        if (c.system_text) {
            EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
            // A system error text is only checked for its shape, " (os error N)" at the end,
            // because its wording differs between systems.
            EXPECT_TRUE(r.error().ends_with(")") && r.error().find(" (os error ") != std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.expected);
        }
        std::vector<std::string> expected_calls;
        std::string path = d / "roaming/Orvyne/orvyne-mcp-service";
        // Recorded calls carry the full executable path, but the pause entry has no path, so it is
        // kept unchanged.
        for (auto& call : c.calls)
            expected_calls.push_back(call.starts_with("sleep") ? call : call + " " + path);
        EXPECT_EQ(f.calls, expected_calls);
    }
}

// A default FakePlatform has neither a home nor APPDATA, so the path cannot be worked out and
// nothing is called.
TEST_F(DeployTest, UnknownHomeWithoutAppDataFailsBeforeTouchingAnything) {
    FakePlatform f;
    auto r = deploy_service(f, image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
    EXPECT_TRUE(f.calls.empty());
}

}  // namespace
}  // namespace orvyne::installer
