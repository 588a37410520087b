// Install and uninstall runs with browsers laid out as on Linux (profile
// folders below the XDG config home).
#include "installer/install/install_run.h"

#include <algorithm>
#include <filesystem>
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

// Expected first in every run; the host line is expected in each case that does not make the
// registration fail.
const Step kService = done("Installed Orvyne MCP service");
const Step kHost = done("Registered Chrome native messaging host");
const std::string kImage = "service image";

// Home, roaming folder and config home in one temporary folder.
class InstallRunPosixTest : public ::testing::Test {
protected:
    // APPDATA is set as well, so the service and the manifest land under the temporary roaming
    // folder.
    void SetUp() override {
        fake.home = dir.mkdir("home");
        fake.set_env("APPDATA", dir / "roaming");
    }
    // Where the service image is deployed; used to match the stop and remove calls.
    std::string exe() const { return dir / "roaming/Orvyne/orvyne-mcp-service"; }

    TempDir dir;
    FakePlatform fake;
};

// The host goes to every browser whose profile folder is there, Chrome
// whether or not; one line each, in the browser table's order.
TEST_F(InstallRunPosixTest, OneHostLinePerBrowserPresent) {
    struct Case {
        const char* name;
        std::vector<std::string> profiles;  // below the config home
        std::map<std::string, std::string> failing;  // profile -> text
        Steps host_lines;
    };
    // Both failing folders get the same denial text, so the expected warnings differ only in their
    // prefix.
    const std::string denied = "Registry set_value failed: Permission denied (os error 13)";
    const std::vector<Case> cases{
        {"none", {}, {}, {kHost}},
        {"all five",
         {"vivaldi", "BraveSoftware/Brave-Browser", "microsoft-edge", "chromium", "google-chrome"},
         {},
         {kHost, done("Registered Chromium native messaging host"), done("Registered Edge native messaging host"),
          done("Registered Brave native messaging host"), done("Registered Vivaldi native messaging host")}},
        {"one more browser", {"vivaldi"}, {}, {kHost, done("Registered Vivaldi native messaging host")}},
        {"failures name the browser; Chrome keeps its old wording",
         {"BraveSoftware/Brave-Browser"},
         {{"google-chrome", denied}, {"BraveSoftware/Brave-Browser", denied}},
         {warning("Native host skipped: " + denied), warning("Native host skipped for Brave: " + denied)}},
    };
    // Each case builds its own folder and fake, so registrations from one case cannot show up in
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        FakePlatform f;
        f.home = d.mkdir("home");
        f.set_env("APPDATA", d / "roaming");
        f.set_env("XDG_CONFIG_HOME", d / "config");
        for (const auto& profile : c.profiles) d.mkdir("config/" + profile);
        // Errors are keyed by each browser's NativeMessagingHosts folder under the config home, so
        // a failure hits that browser only.
        for (const auto& [profile, text] : c.failing) f.native_host_errors[d / ("config/" + profile + "/NativeMessagingHosts")] = text;
        auto r = run_install(f, {"cursor"}, kImage);
        ASSERT_TRUE(r) << r.error();
        // Expected order: the service, then the host lines, then the client.
        Steps want{kService};
        want.insert(want.end(), c.host_lines.begin(), c.host_lines.end());
        want.push_back(done("Configured Cursor"));
        EXPECT_EQ(*r, want);
        // Each registration carries the one manifest and its own place.
        for (const auto& h : f.native_hosts) {
            EXPECT_EQ(h.manifest_path, d / "roaming/Orvyne/orvyne-native-host.json");
            EXPECT_EQ(h.manifest_bytes, TempDir::read(h.manifest_path));
            EXPECT_TRUE(h.folder.ends_with("/NativeMessagingHosts")) << h.folder;
        }
    }
}

// Uninstall: every client, every browser, the service; each step once, and
// a second run finds nothing left and fails nothing.
TEST_F(InstallRunPosixTest, UninstallUndoesTheInstallAndIsIdempotent) {
    // With XDG_CONFIG_HOME set, the second profile folder is found, giving two host registrations.
    fake.set_env("XDG_CONFIG_HOME", dir / "config");
    dir.mkdir("config/BraveSoftware/Brave-Browser");
    // The user's own entry sits beside ours and must survive the uninstall.
    dir.write("home/.cursor/mcp.json", R"({"mcpServers": {"gh": {"url": "https://gh"}}})");
    ASSERT_TRUE(run_install(fake, {"cursor", "continue"}, kImage));
    ASSERT_EQ(fake.native_hosts.size(), 2u);
    // Clearing the recorded calls leaves only the uninstall's, so the order check below sees just
    // those.
    fake.calls.clear();

    // With no client list, every client is reported in a fixed order, then one line per registered
    // host, then the service.
    auto r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Steps{
                      done("Claude Code: nothing to remove"),
                      done("Claude Desktop: nothing to remove"),
                      done("Removed Orvyne from Cursor"),
                      done("Windsurf: nothing to remove"),
                      done("Cline: nothing to remove"),
                      done("Roo Code: nothing to remove"),
                      done("Removed Orvyne from Continue.dev"),
                      done("VS Code (Copilot): nothing to remove"),
                      done("GitHub Copilot CLI: nothing to remove"),
                      done("Gemini CLI: nothing to remove"),
                      done("Qwen Code: nothing to remove"),
                      done("Codex CLI: nothing to remove"),
                      done("opencode: nothing to remove"),
                      done("Zed: nothing to remove"),
                      done("LM Studio: nothing to remove"),
                      done("Removed Chrome native messaging host"),
                      done("Removed Brave native messaging host"),
                      done("Removed Orvyne MCP service"),
                  }));
    EXPECT_TRUE(fake.native_hosts.empty());
    EXPECT_EQ(nlohmann::json::parse(TempDir::read(dir / "home/.cursor/mcp.json")),
              nlohmann::json::parse(R"({"mcpServers": {"gh": {"url": "https://gh"}}})"));
    EXPECT_FALSE(std::filesystem::exists(dir / "home/.continue/mcpServers/orvyne.json"));
    // The whole install folder goes once the service and the manifest are gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "roaming/Orvyne"));
    // The running service is stopped before its file goes.
    auto at = [&](const std::string& call) { return std::find(fake.calls.begin(), fake.calls.end(), call) - fake.calls.begin(); };
    EXPECT_LT(at("stop_service " + exe()), at("remove_path " + exe()));

    r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // 17 lines: 15 clients, a single host line now that no hosts are registered, and the service.
    EXPECT_EQ(r->size(), 17u);
    for (const auto& step : *r) EXPECT_EQ(step.outcome, Step::Outcome::done) << step.text;
    EXPECT_EQ(r->at(15), done("Native messaging host: nothing to remove"));
    EXPECT_EQ(r->at(16), done("Orvyne MCP service: nothing to remove"));
}

TEST_F(InstallRunPosixTest, UninstallStepsThatFailAreWarningsAndTheRunGoesOn) {
    ASSERT_TRUE(run_install(fake, {"cursor"}, kImage));
    // A file the install did not create keeps the folder in place after the service is removed.
    dir.write("roaming/Orvyne/orvyne.log", "a file of the user's keeps the folder");
    // The client's config write, the host folder under the default config home and the service
    // removal each fail. Each failure becomes a warning on its own line, and the run still
    // succeeds.
    fake.write_errors[dir / "home/.cursor/mcp.json"] = "Access is denied. (os error 5)";
    fake.native_host_errors[dir / "home/.config/google-chrome/NativeMessagingHosts"] = "Access is denied. (os error 5)";
    fake.remove_errors[exe()] = "Text file busy (os error 26)";
    auto r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 17u);
    EXPECT_EQ(r->at(2), warning("Cursor: Access is denied. (os error 5)"));
    EXPECT_EQ(r->at(15), warning("Native host not removed for Chrome: Access is denied. (os error 5)"));
    EXPECT_EQ(r->at(16), warning("Failed to remove orvyne-mcp-service: Text file busy (os error 26)"));

    // With the removal error gone, a rerun removes the service while the user's file remains.
    fake.remove_errors.clear();
    r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(16), done("Removed Orvyne MCP service"));
    EXPECT_TRUE(std::filesystem::exists(dir / "roaming/Orvyne/orvyne.log"));

    // Without a home directory, the whole run returns an error rather than warnings.
    fake.home.reset();
    r = run_uninstall(fake, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
}

}  // namespace
}  // namespace orvyne::installer
