/*
 * Tests run_install, run_uninstall and has_warning, which together drive a whole install and
 * report it as a list of steps. An install deploys the service first, then registers the native
 * messaging host with the deployed executable, and then writes one config per requested client id.
 * A failure in the home lookup or the deployment ends the run with an error. Any failure after
 * that becomes a warning step and the run goes on. The tests read the JSON files written under a
 * TempDir and the calls recorded by FakePlatform.
 */
#include "installer/install/install_run.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_platform.h"
#include "support/install_steps.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;
using Steps = std::vector<Step>;

// The first two steps of every successful run, whatever client ids are asked for.
const Step kService = done("Installed Orvyne MCP service");
const Step kHost = done("Registered Chrome native messaging host");
const std::string kImage = "service image";

class InstallRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home folder is created, not just named, because client configs such as
        // home/.cursor/mcp.json are written inside it.
        fake.home = dir.mkdir("home");
        fake.set_env("APPDATA", dir / "roaming");
        // LOCALAPPDATA is where packaged-app folders are looked up, under local/Packages.
        fake.set_env("LOCALAPPDATA", dir / "local");
    }
    std::string exe() const { return dir / "roaming/Orvyne/orvyne-mcp-service"; }
    nlohmann::json read_json(const std::string& relative) { return nlohmann::json::parse(TempDir::read(dir / relative)); }

    TempDir dir;
    FakePlatform fake;
};

TEST_F(InstallRunTest, LogsOneLinePerStepInOrder) {
    auto r = run_install(fake, {"cursor", "cline"}, kImage);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Steps{kService, kHost, done("Configured Cursor"), done("Configured Cline")}));
    EXPECT_EQ(TempDir::read(exe()), kImage);
    EXPECT_EQ(read_json("home/.cursor/mcp.json")["mcpServers"]["orvyne"]["url"], "http://127.0.0.1:37421/mcp");
    EXPECT_TRUE(read_json("roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json")
                    ["mcpServers"]
                        .contains("orvyne"));
    // The host is registered with the deployed executable, after deployment.
    EXPECT_EQ(read_json("roaming/Orvyne/orvyne-native-host.json")["path"], exe());
    // The order of the first two calls matters: the manifest can only point at the executable once
    // it has been written.
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0], "write_executable " + exe());
    EXPECT_EQ(fake.calls[1], "register_native_host " + dir / "roaming/Orvyne/orvyne-native-host.json");
}

TEST_F(InstallRunTest, LogHasTwoPlusOneLinePerIdWhateverTheIds) {
    // Unknown ids give a warning that starts with the id itself. Repeated ids are configured
    // again. Matching is case-sensitive. An empty id still gives its own warning, with an empty
    // prefix.
    const std::vector<std::pair<std::vector<std::string>, Steps>> cases = {
        {{}, {kService, kHost}},
        {{"vs-code", "cursor"},
         {kService, kHost, warning("vs-code: Unknown client id: vs-code"), done("Configured Cursor")}},
        {{"cursor", "cursor"}, {kService, kHost, done("Configured Cursor"), done("Configured Cursor")}},
        {{"Cursor", ""},
         {kService, kHost, warning("Cursor: Unknown client id: Cursor"), warning(": Unknown client id: ")}},
    };
    // The same fake and folder are reused across cases, so later runs redeploy over an existing
    // executable and must still log the same steps.
    for (const auto& [ids, expected] : cases) {
        auto r = run_install(fake, ids, kImage);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected);
    }
}

TEST_F(InstallRunTest, StepFailuresAfterDeploymentBecomeWarningsAndTheRunGoesOn) {
    // A failed manifest write turns the native host step into a warning that carries the manifest
    // error text.
    fake.write_errors[dir / "roaming/Orvyne/orvyne-native-host.json"] = "Permission denied (os error 13)";
    // A file where the .cursor folder should be makes only the Cursor step fail. Continue.dev is
    // still configured after it.
    dir.write("home/.cursor", "a file where the folder should be");
    auto r = run_install(fake, {"cursor", "continue"}, kImage);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[1],
              warning("Native host skipped: Failed to write native host manifest: Permission denied (os error 13)"));
    EXPECT_EQ((*r)[2].outcome, Step::Outcome::warning);
    EXPECT_TRUE((*r)[2].text.starts_with("Cursor: ")) << (*r)[2].text;
    EXPECT_EQ((*r)[3], done("Configured Continue.dev"));

    fake.write_errors.clear();
    // A registry failure from the fake gets the same "Native host skipped: " prefix as a failed
    // manifest write.
    fake.native_host_error = "Registry create_subkey failed: Access is denied. (os error 5)";
    r = run_install(fake, {"continue"}, kImage);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Steps{kService,
                         warning("Native host skipped: Registry create_subkey failed: Access is denied. (os error 5)"),
                         done("Configured Continue.dev")}));
}

TEST_F(InstallRunTest, HomeAndDeploymentFailuresEndTheRunBeforeAnythingElse) {
    struct Case {
        const char* name;
        std::function<void(TempDir&, FakePlatform&)> arrange;
        std::string expected;  // whole text, or the part before the system's error text
        bool system_text;
    };
    // Each case fails before any client is touched. The checks after the call confirm that no host
    // was registered and that no manifest or client config was written.
    const std::vector<Case> cases = {
        {"no home", [](TempDir&, FakePlatform& f) { f.home.reset(); }, "could not determine home directory", false},
        {"unwritable application data", [](TempDir& d, FakePlatform&) { d.write("roaming", "file"); },
         "Failed to create Orvyne directory: ", true},
        {"folder in place of the executable",
         [](TempDir& d, FakePlatform&) { d.mkdir("roaming/Orvyne/orvyne-mcp-service"); },
         "Failed to install orvyne-mcp-service: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        FakePlatform f;
        f.home = d.mkdir("home");
        f.set_env("APPDATA", d / "roaming");
        c.arrange(d, f);
        auto r = run_install(f, {"cursor"}, kImage);
        ASSERT_FALSE(r);
        if (c.system_text) {
            EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
            EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.expected);
        }
        EXPECT_TRUE(f.native_hosts.empty());
        EXPECT_FALSE(std::filesystem::exists(d / "home/.cursor/mcp.json"));
        EXPECT_FALSE(std::filesystem::exists(d / "roaming/Orvyne/orvyne-native-host.json"));
    }
}

}  // namespace
}  // namespace orvyne::installer

namespace orvyne::installer {
namespace {


TEST_F(InstallRunTest, PackagedClaudeDesktopThatFailsGetsItsOwnWarning) {
    // A Claude folder under local/Packages makes the run also write the packaged app's config. If
    // that write fails, it gets its own warning after the normal "Configured Claude Desktop" step.
    dir.mkdir("local/Packages/Claude_pzs8");
    const std::string msix = dir / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
    fake.write_errors[msix] = "Access is denied. (os error 5)";
    auto r = run_install(fake, {"claude-desktop", "cursor"}, kImage);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        *r, (Steps{kService, kHost, done("Configured Claude Desktop"),
                   warning("Claude Desktop packaged app: Access is denied. (os error 5)"), done("Configured Cursor")}));
}

// What exit status 3 reports comes from the outcomes alone: a text that
// reads like a warning does not make one.
TEST(WarningSteps, AnyWarningOutcomeAndNothingElse) {
    // Only the outcome counts. Texts that look like warnings or errors but are marked done give
    // false, and an empty list also gives false.
    const std::pair<Steps, bool> cases[] = {
        {{done("Configured Cursor")}, false},
        {{done("Configured Cursor"), warning("vs-code: Unknown client id: vs-code")}, true},
        {{warning("Failed to install orvyne-mcp-service: Is a directory (os error 21)")}, true},
        {{done("\u26A0  not a warning"), done("Error: nor this")}, false},
        {{}, false},
    };
    for (const auto& [steps, warned] : cases) EXPECT_EQ(has_warning(steps), warned) << ::testing::PrintToString(steps);
}

// Removing some clients touches only their configs. Cursor keeps its entry, the one registered
// native host stays, and the deployed executable is left in place.
TEST_F(InstallRunTest, UninstallOfSomeClientsLeavesTheRest) {
    ASSERT_TRUE(run_install(fake, {"cursor", "windsurf"}, kImage));
    auto r = run_uninstall(fake, std::vector<std::string>{"windsurf", "vs-code"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Steps{done("Removed Orvyne from Windsurf"), warning("vs-code: Unknown client id: vs-code")}));
    EXPECT_TRUE(read_json("home/.cursor/mcp.json")["mcpServers"].contains("orvyne"));
    EXPECT_FALSE(read_json("home/.codeium/windsurf/mcp_config.json")["mcpServers"].contains("orvyne"));
    EXPECT_EQ(fake.native_hosts.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(exe()));
}


}  // namespace
}  // namespace orvyne::installer
