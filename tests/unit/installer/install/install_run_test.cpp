#include "installer/install/install_run.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;
using Lines = std::vector<std::string>;

const std::string kService = "\u2713  Installed Orvyne MCP service";
const std::string kHost = "\u2713  Registered Chrome native messaging host";
const std::string kImage = "service image";

class InstallRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.home = dir.mkdir("home");
        fake.set_env("APPDATA", dir / "roaming");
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
    EXPECT_EQ(*r, (Lines{kService, kHost, "\u2713  Configured Cursor", "\u2713  Configured Cline"}));
    EXPECT_EQ(TempDir::read(exe()), kImage);
    EXPECT_EQ(read_json("home/.cursor/mcp.json")["mcpServers"]["orvyne"]["url"], "http://127.0.0.1:37421/mcp");
    EXPECT_TRUE(read_json("roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json")
                    ["mcpServers"]
                        .contains("orvyne"));
    // The host is registered with the deployed executable, after deployment.
    EXPECT_EQ(read_json("roaming/Orvyne/orvyne-native-host.json")["path"], exe());
    ASSERT_GE(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0], "write_executable " + exe());
    EXPECT_EQ(fake.calls[1], "register_native_host " + dir / "roaming/Orvyne/orvyne-native-host.json");
}

TEST_F(InstallRunTest, LogHasTwoPlusOneLinePerIdWhateverTheIds) {
    const std::vector<std::pair<std::vector<std::string>, Lines>> cases = {
        {{}, {kService, kHost}},
        {{"vscode", "cursor"}, {kService, kHost, "\u26A0  vscode: Unknown client id: vscode", "\u2713  Configured Cursor"}},
        {{"cursor", "cursor"}, {kService, kHost, "\u2713  Configured Cursor", "\u2713  Configured Cursor"}},
        {{"Cursor", ""}, {kService, kHost, "\u26A0  Cursor: Unknown client id: Cursor", "\u26A0  : Unknown client id: "}},
    };
    for (const auto& [ids, expected] : cases) {
        auto r = run_install(fake, ids, kImage);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected);
    }
}

TEST_F(InstallRunTest, StepFailuresAfterDeploymentBecomeWarningsAndTheRunGoesOn) {
    fake.write_errors[dir / "roaming/Orvyne/orvyne-native-host.json"] = "Permission denied (os error 13)";
    dir.write("home/.cursor", "a file where the folder should be");
    auto r = run_install(fake, {"cursor", "continue"}, kImage);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[1], "\u26A0  Native host skipped: Failed to write native host manifest: Permission denied (os error 13)");
    EXPECT_TRUE((*r)[2].starts_with("\u26A0  Cursor: ")) << (*r)[2];
    EXPECT_EQ((*r)[3], "\u2713  Configured Continue.dev");

    fake.write_errors.clear();
    fake.native_host_error = "Registry create_subkey failed: Access is denied. (os error 5)";
    r = run_install(fake, {"continue"}, kImage);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lines{kService, "\u26A0  Native host skipped: Registry create_subkey failed: Access is denied. (os error 5)",
                         "\u2713  Configured Continue.dev"}));
}

TEST_F(InstallRunTest, HomeAndDeploymentFailuresEndTheRunBeforeAnythingElse) {
    struct Case {
        const char* name;
        std::function<void(TempDir&, FakePlatform&)> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no home", [](TempDir&, FakePlatform& f) { f.home.reset(); }, "could not determine home directory"},
        {"unwritable application data", [](TempDir& d, FakePlatform&) { d.write("roaming", "file"); },
         "Failed to create Orvyne directory: " + os_error_text(EEXIST)},
        {"folder in place of the executable",
         [](TempDir& d, FakePlatform&) { d.mkdir("roaming/Orvyne/orvyne-mcp-service"); },
         "Failed to install orvyne-mcp-service: " + os_error_text(EISDIR)},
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
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_TRUE(f.native_hosts.empty());
        EXPECT_FALSE(std::filesystem::exists(d / "home/.cursor/mcp.json"));
        EXPECT_FALSE(std::filesystem::exists(d / "roaming/Orvyne/orvyne-native-host.json"));
    }
}

}  // namespace
}  // namespace orvyne::installer

namespace orvyne::installer {
namespace {

// The host goes to every browser whose profile folder is there, Chrome
// whether or not; one line each, in the browser table's order.
TEST_F(InstallRunTest, OneHostLinePerBrowserPresent) {
    struct Case {
        const char* name;
        std::vector<std::string> profiles;  // below the config home
        std::map<std::string, std::string> failing;  // profile -> text
        Lines host_lines;
    };
    const std::string denied = "Registry set_value failed: Permission denied (os error 13)";
    const std::vector<Case> cases{
        {"none", {}, {}, {kHost}},
        {"all five", {"vivaldi", "BraveSoftware/Brave-Browser", "microsoft-edge", "chromium", "google-chrome"}, {},
         {kHost, "\u2713  Registered Chromium native messaging host", "\u2713  Registered Edge native messaging host",
          "\u2713  Registered Brave native messaging host", "\u2713  Registered Vivaldi native messaging host"}},
        {"one more browser", {"vivaldi"}, {}, {kHost, "\u2713  Registered Vivaldi native messaging host"}},
        {"failures name the browser; Chrome keeps its old wording",
         {"BraveSoftware/Brave-Browser"},
         {{"google-chrome", denied}, {"BraveSoftware/Brave-Browser", denied}},
         {"\u26A0  Native host skipped: " + denied, "\u26A0  Native host skipped for Brave: " + denied}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        FakePlatform f;
        f.home = d.mkdir("home");
        f.set_env("APPDATA", d / "roaming");
        f.set_env("XDG_CONFIG_HOME", d / "config");
        for (const auto& profile : c.profiles) d.mkdir("config/" + profile);
        for (const auto& [profile, text] : c.failing) f.native_host_errors[d / ("config/" + profile + "/NativeMessagingHosts")] = text;
        auto r = run_install(f, {"cursor"}, kImage);
        ASSERT_TRUE(r) << r.error();
        Lines want{kService};
        want.insert(want.end(), c.host_lines.begin(), c.host_lines.end());
        want.push_back("\u2713  Configured Cursor");
        EXPECT_EQ(*r, want);
        // Each registration carries the one manifest and its own place.
        for (const auto& h : f.native_hosts) {
            EXPECT_EQ(h.manifest_path, d / "roaming/Orvyne/orvyne-native-host.json");
            EXPECT_EQ(h.manifest_bytes, TempDir::read(h.manifest_path));
            EXPECT_TRUE(h.folder.ends_with("/NativeMessagingHosts")) << h.folder;
        }
    }
}

TEST_F(InstallRunTest, PackagedClaudeDesktopThatFailsGetsItsOwnWarning) {
    dir.mkdir("local/Packages/Claude_pzs8");
    const std::string msix = dir / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
    fake.write_errors[msix] = "Access is denied. (os error 5)";
    auto r = run_install(fake, {"claude-desktop", "cursor"}, kImage);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lines{kService, kHost, "\u2713  Configured Claude Desktop",
                         "\u26A0  Claude Desktop packaged app: Access is denied. (os error 5)",
                         "\u2713  Configured Cursor"}));
}

TEST(WarningLines, WarningSignOrThePagesErrorLine) {
    const std::pair<std::string, bool> cases[] = {
        {"\u2713  Configured Cursor", false},
        {"\u26A0  vscode: Unknown client id: vscode", true},
        {"Error: Failed to install orvyne-mcp-service: Is a directory (os error 21)", true},
        {" \u26A0  not first", false},
        {"", false},
    };
    for (const auto& [line, warned] : cases) EXPECT_EQ(is_warning_line(line), warned) << line;
}

// Uninstall: every client, every browser, the service; each step once, and
// a second run finds nothing left and fails nothing.
TEST_F(InstallRunTest, UninstallUndoesTheInstallAndIsIdempotent) {
    fake.set_env("XDG_CONFIG_HOME", dir / "config");
    dir.mkdir("config/BraveSoftware/Brave-Browser");
    dir.write("home/.cursor/mcp.json", R"({"mcpServers": {"gh": {"url": "https://gh"}}})");
    ASSERT_TRUE(run_install(fake, {"cursor", "continue"}, kImage));
    ASSERT_EQ(fake.native_hosts.size(), 2u);
    fake.calls.clear();

    auto r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lines{
                      "\u2713  Claude Code: nothing to remove",
                      "\u2713  Claude Desktop: nothing to remove",
                      "\u2713  Removed Orvyne from Cursor",
                      "\u2713  Windsurf: nothing to remove",
                      "\u2713  Cline: nothing to remove",
                      "\u2713  Roo Code: nothing to remove",
                      "\u2713  Removed Orvyne from Continue.dev",
                      "\u2713  Removed Chrome native messaging host",
                      "\u2713  Removed Brave native messaging host",
                      "\u2713  Removed Orvyne MCP service",
                  }));
    EXPECT_TRUE(fake.native_hosts.empty());
    EXPECT_EQ(nlohmann::json::parse(TempDir::read(dir / "home/.cursor/mcp.json")),
              nlohmann::json::parse(R"({"mcpServers": {"gh": {"url": "https://gh"}}})"));
    EXPECT_FALSE(std::filesystem::exists(dir / "home/.continue/mcpServers/orvyne.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "roaming/Orvyne"));
    // The running service is stopped before its file goes.
    auto at = [&](const std::string& call) { return std::find(fake.calls.begin(), fake.calls.end(), call) - fake.calls.begin(); };
    EXPECT_LT(at("stop_service " + exe()), at("remove_path " + exe()));

    r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 9u);
    for (const auto& line : *r) EXPECT_FALSE(is_warning_line(line)) << line;
    EXPECT_EQ(r->at(7), "\u2713  Native messaging host: nothing to remove");
    EXPECT_EQ(r->at(8), "\u2713  Orvyne MCP service: nothing to remove");
}

TEST_F(InstallRunTest, UninstallOfSomeClientsLeavesTheRest) {
    ASSERT_TRUE(run_install(fake, {"cursor", "windsurf"}, kImage));
    auto r = run_uninstall(fake, std::vector<std::string>{"windsurf", "vscode"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lines{"\u2713  Removed Orvyne from Windsurf", "\u26A0  vscode: Unknown client id: vscode"}));
    EXPECT_TRUE(read_json("home/.cursor/mcp.json")["mcpServers"].contains("orvyne"));
    EXPECT_FALSE(read_json("home/.codeium/windsurf/mcp_config.json")["mcpServers"].contains("orvyne"));
    EXPECT_EQ(fake.native_hosts.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(exe()));
}

TEST_F(InstallRunTest, UninstallStepsThatFailAreWarningsAndTheRunGoesOn) {
    ASSERT_TRUE(run_install(fake, {"cursor"}, kImage));
    dir.write("roaming/Orvyne/orvyne.log", "a file of the user's keeps the folder");
    fake.write_errors[dir / "home/.cursor/mcp.json"] = "Access is denied. (os error 5)";
    fake.native_host_errors[dir / "home/.config/google-chrome/NativeMessagingHosts"] = "Access is denied. (os error 5)";
    fake.remove_errors[exe()] = "Text file busy (os error 26)";
    auto r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 9u);
    EXPECT_EQ(r->at(2), "\u26A0  Cursor: Access is denied. (os error 5)");
    EXPECT_EQ(r->at(7), "\u26A0  Native host not removed for Chrome: Access is denied. (os error 5)");
    EXPECT_EQ(r->at(8), "\u26A0  Failed to remove orvyne-mcp-service: Text file busy (os error 26)");

    fake.remove_errors.clear();
    r = run_uninstall(fake, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(8), "\u2713  Removed Orvyne MCP service");
    EXPECT_TRUE(std::filesystem::exists(dir / "roaming/Orvyne/orvyne.log"));

    fake.home.reset();
    r = run_uninstall(fake, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
}

}  // namespace
}  // namespace orvyne::installer
