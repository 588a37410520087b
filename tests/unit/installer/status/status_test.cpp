/*
 * Tests the status check end to end against a temporary home. check_status gathers one StatusLine
 * per check: the service, the native host manifest, each browser, the endpoint and each client.
 * status_text renders the lines with a tick, warning or cross, status_exit_code folds them into
 * one exit status, and status_json carries the same lines with what was found. LivedInHome builds
 * the home by running the real run_install through FakePlatform; each test then changes one thing
 * and checks the line it produces. The endpoint probe is injected through StatusOptions, so no
 * socket is opened.
 */
#include "installer/status/status.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "installer/install/install_run.h"
#include "installer/install/native_host.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;
using Kind = HealthAnswer::Kind;

// The bytes the installer is said to carry. run_install deploys them, and their 13 bytes are what
// the "13 bytes here" case compares against.
const std::string kImage = "service image";
const std::string kEndpoint = "http://127.0.0.1:37421/mcp";

// Builds the answer probe_health gives when the service itself replies, with the browser list as
// the service reported it.
HealthAnswer ours(bool connected, std::vector<HealthAnswer::Browser> browsers) {
    HealthAnswer a;
    a.kind = Kind::ours;
    a.extension_connected = connected;
    a.browsers = std::move(browsers);
    return a;
}

// Builds any other probe result, with the detail that the status line quotes.
HealthAnswer answer(Kind kind, std::string detail = {}) {
    HealthAnswer a;
    a.kind = kind;
    a.detail = std::move(detail);
    return a;
}

// getline drops each newline, so a rendered line can be compared with an expected line that has
// none.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Every file below a folder with its bytes: what a run must leave as it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // Keys are relative paths with forward slashes, so two snapshots compare the same on every
        // platform.
        const auto rel = std::filesystem::relative(e.path(), root).generic_string();
        // Folders are recorded with a marker instead of bytes, so a folder created or removed by a
        // run also changes the snapshot.
        files[rel] = e.is_regular_file() ? TempDir::read(e.path().string()) : std::string("<folder>");
    }
    return files;
}

// A home as a person has it after `orvyne-setup --install cursor,claude-code,continue`
// with Chrome in use and Windsurf never installed; each case then changes one thing.
struct LivedInHome {
    // Home, APPDATA and LOCALAPPDATA all point into the temporary folder. The folders made below
    // are what the status reads as one installed browser and installed clients; the other browsers
    // and clients have none.
    LivedInHome() {
        fake.home = dir.mkdir("home");
        fake.set_env("APPDATA", dir / "roaming");
        fake.set_env("LOCALAPPDATA", dir / "local");
        dir.mkdir("home/.config/google-chrome");
        dir.mkdir("home/.cursor");
        dir.mkdir("home/.claude");
        dir.mkdir("home/.continue");
        // EXPECT rather than ASSERT, since a constructor cannot end the test early; a failed
        // install also shows up in the later checks.
        auto installed = run_install(fake, {"cursor", "claude-code", "continue"}, kImage);
        EXPECT_TRUE(installed) << installed.error();
        // One connected browser whose data is 3200 ms old, which renders as "updated 3 s ago".
        probe = ours(true, {{"Chrome", "c1", 3200}});
    }

    // With ids left as nullopt, every known client is checked; a list narrows the client checks to
    // those ids.
    std::vector<StatusLine> check(std::optional<std::vector<std::string>> ids = std::nullopt) {
        StatusOptions options;
        options.ids = std::move(ids);
        options.service_image = kImage;
        // The probe returns whatever the test stored in probe and records the port check_status
        // asked for. This lets a test assert the port chosen from the environment.
        options.probe = [this](unsigned short port) {
            probed_port = port;
            return probe;
        };
        auto r = check_status(fake, options);
        EXPECT_TRUE(r) << r.error();
        // On error the test is already marked failed, and an empty list is returned so callers
        // need not branch.
        return r ? *r : std::vector<StatusLine>{};
    }

    // The text with the temporary folder written as {dir}.
    std::string text(const std::vector<StatusLine>& lines) const {
        std::string t = status_text(lines);
        // Every occurrence is replaced, searching again from the start each time. "{dir}" never
        // contains the folder path, so the loop ends.
        for (auto at = t.find(dir.str()); at != std::string::npos; at = t.find(dir.str()))
            t.replace(at, dir.str().size(), "{dir}");
        // The Windows build's temporary folder and the joins below it differ
        // in their separator; the lines are compared in one form.
        std::replace(t.begin(), t.end(), '\\', '/');
        return t;
    }

    // Constructed before fake and destroyed after it, so the paths the fake holds point into a
    // folder that still exists.
    TempDir dir;
    FakePlatform fake;
    // Returned by every probe that check() runs; tests overwrite it before calling check().
    HealthAnswer probe;
    // Stays 0 until check() runs a probe.
    unsigned short probed_port = 0;
};

// Each line starts with its symbol and two spaces. A client with two files reports them together,
// and every absent browser or client still gets a line.
TEST(Status, AHealthyHomeIsAllTicks) {
    LivedInHome h;
    auto lines = h.check();
    EXPECT_EQ(
        h.text(lines),
        "\u2713  Service deployed at {dir}/roaming/Orvyne/orvyne-mcp-service, the same as this installer carries\n"
        "\u2713  Native host manifest {dir}/roaming/Orvyne/orvyne-native-host.json names the deployed service\n"
        "\u2713  Chrome: registered, {dir}/roaming/Orvyne/orvyne-native-host.json names the deployed service\n"
        "\u2713  Chromium: not installed\n"
        "\u2713  Edge: not installed\n"
        "\u2713  Brave: not installed\n"
        "\u2713  Vivaldi: not installed\n"
        "\u2713  Service running on 127.0.0.1:37421, extension connected: Chrome, updated 3 s ago\n"
        "\u2713  Claude Code: entry present and current in all 2 files\n"
        "\u2713  Claude Desktop: not installed\n"
        "\u2713  Cursor: entry present and current in {dir}/home/.cursor/mcp.json\n"
        "\u2713  Windsurf: not installed\n"
        "\u2713  Cline: not installed\n"
        "\u2713  Roo Code: not installed\n"
        "\u2713  Continue.dev: entry present and current in {dir}/home/.continue/mcpServers/orvyne.json\n"
        "\u2713  VS Code (Copilot): not installed\n"
        "\u2713  GitHub Copilot CLI: not installed\n"
        "\u2713  Gemini CLI: not installed\n"
        "\u2713  Qwen Code: not installed\n"
        "\u2713  Codex CLI: not installed\n"
        "\u2713  opencode: not installed\n"
        "\u2713  Zed: not installed\n"
        "\u2713  LM Studio: not installed\n");
    EXPECT_EQ(status_exit_code(lines), 0);
    EXPECT_EQ(h.probed_port, 37421);
}

// One change to the lived-in home per row: the line it must produce and the
// exit status of the whole run.
TEST(Status, EveryStateOfEveryLink) {
    // Relative paths, joined with {dir} in the expected lines.
    const std::string cursor = "home/.cursor/mcp.json";
    const std::string manifest = "roaming/Orvyne/orvyne-native-host.json";
    // The fix suffix for the service, manifest and browser lines names every client installed in
    // this home. They come in the client table's order, not in the order given to run_install.
    const std::string fix_all = " (run orvyne-setup --install claude-code,cursor,continue)";
    struct Case {
        const char* name;
        std::function<void(LivedInHome&)> change;
        std::string line;  // with {dir} for the temporary folder
        // Exit status of the whole run after the change. It does not follow the symbol alone,
        // since several warning lines here still give 1.
        int exit_code;
    } cases[] = {
        // The service.
        {"service replaced by another build",
         [](LivedInHome& t) { t.dir.write("roaming/Orvyne/orvyne-mcp-service", "older"); },
         "\u26A0  Service at {dir}/roaming/Orvyne/orvyne-mcp-service differs from the one this installer carries "
         "(5 bytes deployed, 13 bytes here)" +
             fix_all,
         3},
        {"service deleted",
         [](LivedInHome& t) { std::filesystem::remove(t.dir / "roaming/Orvyne/orvyne-mcp-service"); },
         "\u2717  Service not deployed: {dir}/roaming/Orvyne/orvyne-mcp-service is missing" + fix_all, 1},
        {"service unreadable",
         [](LivedInHome& t) {
             // The file stays on disk with the right bytes; only reading it through the platform
             // fails.
             t.fake.read_errors[t.dir / "roaming/Orvyne/orvyne-mcp-service"] = "Permission denied (os error 13)";
         },
         "\u26A0  Service at {dir}/roaming/Orvyne/orvyne-mcp-service could not be read: Permission denied (os error "
         "13)" +
             fix_all,
         3},
        // The manifest, which Chrome's registration leads to here.
        {"manifest names another service",
         [&](LivedInHome& t) { t.dir.write(manifest, native_host_manifest("/opt/old/orvyne-mcp-service", "", "")); },
         "\u26A0  Chrome: registered, but {dir}/" + manifest +
             " names /opt/old/orvyne-mcp-service, not the deployed service" + fix_all,
         1},
        {"manifest damaged", [&](LivedInHome& t) { t.dir.write(manifest, "{\"path\":"); },
         "\u26A0  Native host manifest {dir}/" + manifest + " is not valid JSON" + fix_all, 1},
        {"manifest deleted", [&](LivedInHome& t) { std::filesystem::remove(t.dir / manifest); },
         "\u2717  No browser's registration reaches the service: the extension cannot start it" + fix_all, 1},
        {"manifest without the extension",
         [&](LivedInHome& t) {
             // Alters four characters of the manifest's text so that, as the expected line says,
             // it no longer allows the extension; the rest stays as install wrote it.
             auto text = TempDir::read(t.dir / manifest);
             text.replace(text.find("nbdj"), 4, "aaaa");
             t.dir.write(manifest, text);
         },
         "\u26A0  Native host manifest {dir}/" + manifest + " does not allow the Orvyne extension" + fix_all, 1},
        {"development extension not yet allowed",
         [](LivedInHome& t) { t.fake.set_env("ORVYNE_DEV_EXT_ID", std::string(32, 'd')); },
         "\u26A0  Native host manifest {dir}/" + manifest + " does not allow the development extension " +
             std::string(32, 'd') + " (ORVYNE_DEV_EXT_ID)" + fix_all,
         1},
        {"manifest edited by hand",
         [&](LivedInHome& t) { t.dir.write(manifest, TempDir::read(t.dir / manifest) + "\n"); },
         "\u26A0  Native host manifest {dir}/" + manifest + " differs from what orvyne-setup writes" + fix_all, 3},
        // Browser registrations.
        {"edge installed later", [](LivedInHome& t) { t.dir.mkdir("home/.config/microsoft-edge"); },
         "\u26A0  Edge: not registered" + fix_all, 3},
        {"registration unreadable",
         [](LivedInHome& t) {
             // Fails the reading of registrations in this browser's NativeMessagingHosts folder,
             // keyed by that folder's path.
             t.fake.native_host_errors[t.dir / "home/.config/google-chrome/NativeMessagingHosts"] =
                 "Access denied (os error 5)";
         },
         "\u26A0  Chrome: the registration could not be read: Access denied (os error 5)" + fix_all, 1},
        {"chrome unregistered", [](LivedInHome& t) { t.fake.native_hosts.clear(); },
         "\u26A0  Chrome: not registered" + fix_all, 1},
        // The endpoint.
        {"browser closed", [](LivedInHome& t) { t.probe = answer(Kind::not_listening); },
         "\u26A0  Service not running: nothing listens on 127.0.0.1:37421 (open a browser with the Orvyne extension; "
         "it starts the service)",
         3},
        {"another program on the port",
         [](LivedInHome& t) {
             t.probe = answer(Kind::foreign, "HTTP 404");
             // listeners maps a port to the process holding it. With a foreign answer and a known
             // holder, the line is a failure naming the pid, the process name and what it
             // answered.
             t.fake.listeners[37421] = ProcessInfo{4242, "node.exe"};
         },
         "\u2717  Port 37421 is held by another program (pid 4242, node.exe, answers HTTP 404): the service cannot "
         "listen (end that program, then restart the browser)",
         1},
        {"another user's silent program",
         [](LivedInHome& t) {
             t.probe = answer(Kind::no_answer, "no answer in time");
             // With no pid and no name, the line says the process is not visible to this user and
             // quotes the probe's detail.
             t.fake.listeners[37421] = ProcessInfo{std::nullopt, ""};
         },
         "\u2717  Port 37421 is held by another program (its process is not visible to this user, does not answer: "
         "no answer in time): the service cannot listen (end that program, then restart the browser)",
         1},
        {"extension gone, data stale",
         [](LivedInHome& t) {
             // 5 min plus 10 ms renders as "5 min ago" and 26 h as "26 h ago", since ages round
             // down and stay in hours below 48 h. The listener's pid then appears in the line.
             t.probe = ours(false, {{"Chrome", "c1", 5 * 60 * 1000 + 10}, {"Brave", "b1", 26 * 3600 * 1000LL}});
             t.fake.listeners[37421] = ProcessInfo{77, "orvyne-mcp-service"};
         },
         "\u26A0  Service running on 127.0.0.1:37421 (pid 77), but the extension is not connected; last data: Chrome, "
         "updated 5 min ago; Brave, updated 26 h ago (open the browser with the Orvyne extension; without it the "
         "service stops within 30 s)",
         3},
        {"connected, nothing sent yet", [](LivedInHome& t) { t.probe = ours(true, {}); },
         "\u26A0  Service running on 127.0.0.1:37421, extension connected, but no browser has sent its tabs yet (wait "
         "a moment, or reload the Orvyne extension)",
         3},
        {"another port", [](LivedInHome& t) { t.fake.set_env("ORVYNE_MCP_PORT", "40000"); },
         "\u2713  Service running on 127.0.0.1:40000, extension connected: Chrome, updated 3 s ago", 0},
        // Clients.
        {"entry pointed elsewhere",
         [&](LivedInHome& t) {
             // The fix is narrowed to this client's own id.
             t.dir.write(cursor, R"({"mcpServers":{"orvyne":{"url":"http://localhost:37421/mcp"}}})");
         },
         "\u26A0  Cursor: entry points to http://localhost:37421/mcp in {dir}/" + cursor +
             " (run orvyne-setup --install cursor)",
         3},
        {"entry removed by the client", [&](LivedInHome& t) { t.dir.write(cursor, R"({"mcpServers":{}})"); },
         "\u2713  Cursor: installed, not configured for Orvyne", 0},
        {"file made unparsable", [&](LivedInHome& t) { t.dir.write(cursor, "{\"mcpServers\": {,}}"); },
         "\u26A0  Cursor: {dir}/" + cursor +
             " is not valid JSON (line 1, column 17) (correct or move the file, then run orvyne-setup --install "
             "cursor)",
         3},
        {"file unreadable",
         [&](LivedInHome& t) { t.fake.read_errors[t.dir / cursor] = "Permission denied (os error 13)"; },
         "\u26A0  Cursor: {dir}/" + cursor +
             " could not be read: Permission denied (os error 13) (check the file and its permissions; orvyne-setup "
             "leaves "
             "it as it is)",
         3},
        {"one of two files lost its entry", [](LivedInHome& t) { t.dir.write("home/.claude.json", "{}"); },
         "\u26A0  Claude Code (.claude.json): no entry in {dir}/home/.claude.json, while another of its files has one "
         "(run orvyne-setup --install claude-code)",
         3},
        {"block file changed",
         [](LivedInHome& t) {
             // Rewrites the block file install wrote with another transport type. The line carries
             // the words entry_difference gives for that member.
             t.dir.write("home/.continue/mcpServers/orvyne.json",
                         R"({"mcpServers":{"orvyne":{"type":"sse","url":")" + kEndpoint + R"("}}})");
         },
         "\u26A0  Continue.dev: \"type\" is \"sse\", not \"http\" in {dir}/home/.continue/mcpServers/orvyne.json "
         "(run orvyne-setup --install continue)",
         3},
        {"an earlier release's list element left behind",
         [](LivedInHome& t) {
             // Writes an entry in the list shape the expected line calls old. The status asks for
             // it to be taken out even though it points at the current endpoint.
             t.dir.write(
                 "home/.continue/config.json",
                 R"({"experimental":{"modelContextProtocolServers":[{"transport":{"type":"streamableHttp","url":")" +
                     kEndpoint + R"("}}]}})");
         },
         "\u26A0  Continue.dev (config.json): holds the old list element, which install takes out in "
         "{dir}/home/.continue/config.json (run orvyne-setup --install continue)",
         3},
        {"members the client added",
         [&](LivedInHome& t) {
             // check_file_entry calls such an entry current, yet the status line warns about the
             // extra member, so members added by the client still give exit 3.
             t.dir.write(cursor, R"({"mcpServers":{"orvyne":{"url":")" + kEndpoint + R"(","timeout":60}}})");
         },
         "\u26A0  Cursor: also holds \"timeout\", which orvyne-setup does not write in {dir}/" + cursor +
             " (run orvyne-setup --install cursor)",
         3},
        {"disabled in the client",
         [](LivedInHome& t) {
             // Making the client's settings folder marks it as installed, so its disabled entry is
             // checked although install never wrote to it.
             t.dir.mkdir("roaming/Code/User/globalStorage/saoudrizwan.claude-dev");
             t.dir.write(
                 "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
                 R"({"mcpServers":{"orvyne":{"autoApprove":[],"disabled":true,"type":"streamableHttp","url":")" +
                     kEndpoint + R"("}}})");
         },
         "\u26A0  Cline: \"disabled\" is true, not false in "
         "{dir}/roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json (run "
         "orvyne-setup --install cline)",
         3},
        {"windsurf installed, not configured", [](LivedInHome& t) { t.dir.mkdir("home/.codeium/windsurf"); },
         "\u2713  Windsurf: installed, not configured for Orvyne", 0},
    };
    for (const auto& c : cases) {
        // Names the case in every failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        // A fresh home per case, so each change is tested alone.
        LivedInHome t;
        c.change(t);
        auto lines = t.check();
        auto rendered = split_lines(t.text(lines));
        // Only the one expected line is required among the rendered lines; the rest of the run is
        // judged through the exit code.
        EXPECT_NE(std::find(rendered.begin(), rendered.end(), c.line), rendered.end())
            << "wanted: " << c.line << "\ngot:\n"
            << t.text(lines);
        EXPECT_EQ(status_exit_code(lines), c.exit_code) << t.text(lines);
    }
}

// A service larger than any configuration file (a build with run-time
// checks compiled in) is still compared whole with the one carried.
TEST(Status, AServiceLargerThanTheConfigurationLimitIsCompared) {
    LivedInHome h;
    const std::string deployed = h.dir / "roaming/Orvyne/orvyne-mcp-service";
    // One byte over kMaxReadBytes and all zeros, so the deployed file can be made to match it just
    // by resizing.
    const std::string image(kMaxReadBytes + 1, '\0');
    StatusOptions options;
    options.service_image = image;
    options.probe = [&](unsigned short) { return h.probe; };
    // Same size as the image is current, one byte more is unreadable, and one byte fewer is
    // different.
    struct Case {
        std::size_t size;
        const char* state;
    } cases[] = {{image.size(), "current"}, {image.size() + 1, "unreadable"}, {image.size() - 1, "different"}};
    for (const auto& c : cases) {
        // Truncating to 0 first drops the installed bytes, so the resize that follows leaves zeros
        // only.
        std::filesystem::resize_file(deployed, 0);
        std::filesystem::resize_file(deployed, c.size);  // zeros, sparse where the system allows
        auto lines = check_status(h.fake, options);
        ASSERT_TRUE(lines) << lines.error();
        // The service check is the first entry of "checks".
        const auto service = status_json(*lines)["checks"][0];
        EXPECT_EQ(service["check"], "service");
        EXPECT_EQ(service["state"], std::string(c.state)) << c.size << ": " << service["text"];
    }
}

TEST(Status, AFreshHomeIsBroken) {
    TempDir fresh;
    FakePlatform p;
    p.home = fresh.mkdir("home");
    p.set_env("APPDATA", fresh / "roaming");
    StatusOptions options;
    options.service_image = kImage;
    // Nothing listens, so the endpoint line cannot be a tick either.
    options.probe = [](unsigned short) { return answer(Kind::not_listening); };
    auto lines = check_status(p, options);
    ASSERT_TRUE(lines) << lines.error();
    // Nothing deployed and nothing registered gives exit 1.
    EXPECT_EQ(status_exit_code(*lines), 1);
    auto text = status_text(*lines);
    EXPECT_NE(text.find("\u2717  Service not deployed: "), std::string::npos) << text;
    EXPECT_NE(text.find("\u2713  Chrome: not installed\n"), std::string::npos) << text;
    // With no client installed, the fix suffix carries no ids.
    EXPECT_NE(
        text.find("No browser's registration reaches the service: the extension cannot start it (run orvyne-setup)"),
        std::string::npos)
        << text;

    // A platform with no home set makes check_status fail with this error instead of returning
    // lines.
    FakePlatform homeless;
    EXPECT_EQ(check_status(homeless, options).error(), "could not determine home directory");
}

TEST(Status, IdsNarrowTheClientsAndUnknownOnesAreWarnings) {
    LivedInHome h;
    // "notepad" is not a known id.
    auto lines = h.check(std::vector<std::string>{"cursor", "notepad"});
    std::vector<std::string> clients;
    for (const auto& l : lines)
        if (l.check == "client") clients.push_back(status_text({l}));
    // The unknown id's line comes before the cursor line even though it was given after it, and it
    // lists every known id. An unknown id is a warning, giving exit 3.
    EXPECT_EQ(clients,
              (std::vector<std::string>{
                  "\u26A0  notepad: Unknown client id: notepad (the ids are claude-code, claude-desktop, "
                  "cursor, windsurf, cline, roo-code, continue, vscode, copilot-cli, gemini-cli, qwen-code, "
                  "codex, opencode, zed, lm-studio)\n",
                  "\u2713  Cursor: entry present and current in " + (h.dir / "home/.cursor/mcp.json") + "\n"}));
    EXPECT_EQ(status_exit_code(lines), 3);
}

TEST(Status, LooksWithoutChangingAnything) {
    LivedInHome h;
    // A home with something wrong everywhere the status looks.
    h.dir.write("home/.cursor/mcp.json", "{ not json");
    h.dir.write("home/.claude.json", "{}");
    h.dir.write("roaming/Orvyne/orvyne-mcp-service", "older");
    h.dir.mkdir("home/.config/microsoft-edge");
    // Taken after the damage but before check(), so any write made by the status shows as a
    // difference.
    const auto before = snapshot(h.dir.path());
    // Counted after the install in the constructor, so only calls made during check() could add to
    // it.
    const auto calls_before = h.fake.calls.size();
    // A foreign answer with no listener entry.
    h.probe = answer(Kind::foreign, "HTTP 404");
    h.check();
    EXPECT_EQ(snapshot(h.dir.path()), before);
    // Nothing written, stopped, registered or removed through the platform.
    EXPECT_EQ(h.fake.calls.size(), calls_before);
}

TEST(Status, JsonCarriesTheSameLinesWithWhatWasFound) {
    LivedInHome h;
    // The extension is not connected, the data is 61 s old, and the service's pid is known from
    // the listener map.
    h.probe = ours(false, {{"Chrome", "c1", 61000}});
    h.fake.listeners[37421] = ProcessInfo{77, "orvyne-mcp-service"};
    h.dir.write("home/.cursor/mcp.json", R"({"mcpServers":{"orvyne":{"url":"http://localhost:37421/mcp"}}})");
    auto lines = h.check();
    auto j = status_json(lines);
    // The cursor entry and the disconnected extension are warnings, so the whole run gives 3.
    EXPECT_EQ(j["exitStatus"], 3);
    ASSERT_EQ(j["checks"].size(), lines.size());
    // "checks" has one entry per line, in the same order and with the same text.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(j["checks"][i]["text"], lines[i].text);

    // Returns the first check with this kind and, if a key is given, that member's value. A null
    // json is returned when none matches, so a missing check fails the comparisons that follow.
    auto find = [&](const std::string& check, const std::string& key = {}, const std::string& value = {}) {
        for (const auto& c : j["checks"])
            if (c["check"] == check && (key.empty() || c[key] == value)) return c;
        return nlohmann::ordered_json();
    };
    auto service = find("service");
    EXPECT_EQ(service["level"], "ok");
    EXPECT_EQ(service["state"], "current");
    EXPECT_EQ(service["size"], kImage.size());
    // A check at level ok carries no fix member.
    EXPECT_FALSE(service.contains("fix"));

    auto endpoint = find("endpoint");
    EXPECT_EQ(endpoint["level"], "warning");
    EXPECT_EQ(endpoint["state"], "ours");
    EXPECT_EQ(endpoint["extensionConnected"], false);
    EXPECT_EQ(endpoint["browsers"],
              nlohmann::ordered_json::parse(R"([{"browserBrand":"Chrome","browserId":"c1","dataAge":61000}])"));
    EXPECT_EQ(endpoint["process"], nlohmann::ordered_json::parse(R"({"pid":77,"name":"orvyne-mcp-service"})"));
    EXPECT_TRUE(endpoint.contains("fix"));

    auto chrome = find("browser", "browser", "Chrome");
    EXPECT_EQ(chrome["state"], "registered");
    EXPECT_EQ(chrome["manifest"], h.dir / "roaming/Orvyne/orvyne-native-host.json");

    auto cursor = find("client", "id", "cursor");
    EXPECT_EQ(cursor["level"], "warning");
    EXPECT_EQ(cursor["fix"], "run orvyne-setup --install cursor");
    ASSERT_EQ(cursor["files"].size(), 1u);
    EXPECT_EQ(cursor["files"][0]["state"], "different");
    EXPECT_EQ(cursor["files"][0]["difference"], "entry points to http://localhost:37421/mcp");
    // "detail" shows the found and wanted entries as compact JSON, while "difference" holds the
    // short words.
    EXPECT_EQ(cursor["files"][0]["detail"],
              R"(holds {"url":"http://localhost:37421/mcp"} instead of {"url":"http://127.0.0.1:37421/mcp"})");
}

TEST(EntryDifference, SaysMemberByMemberWhatDiffers) {
    using nlohmann::json;
    // The wanted entry used by most rows.
    const json endpoint = {{"type", "http"}, {"url", kEndpoint}};
    struct Case {
        json found;
        json wanted;
        std::string words;
    } cases[] = {
        {endpoint, endpoint, ""},
        {{{"type", "http"}, {"url", "http://localhost:37421/mcp"}},
         endpoint,
         "entry points to http://localhost:37421/mcp"},
        {{{"url", kEndpoint}}, endpoint, "no \"type\""},
        {{{"type", "sse"}, {"url", "http://127.0.0.1:1/mcp"}},
         endpoint,
         "\"type\" is \"sse\", not \"http\"; entry points to http://127.0.0.1:1/mcp"},
        {json(kEndpoint), endpoint, "the entry is a JSON string, not an object"},
        {{{"serverUrl", "http://x"}, {"url", kEndpoint}},
         {{"serverUrl", kEndpoint}, {"url", kEndpoint}},
         "\"serverUrl\" points to http://x"},
        {{{"command", "/old/orvyne-mcp-service"}, {"args", {"--stdio-mcp", kEndpoint}}},
         {{"command", "/new/orvyne-mcp-service"}, {"args", {"--stdio-mcp", kEndpoint}}},
         "entry starts /old/orvyne-mcp-service"},
        {{{"transport", {{"type", "sse"}, {"url", kEndpoint}}}},
         {{"transport", {{"type", "streamableHttp"}, {"url", kEndpoint}}}},
         "\"transport\": \"type\" is \"sse\", not \"streamableHttp\""},
        {{{"type", "http"}, {"url", kEndpoint}, {"headers", json::object()}, {"alwaysAllow", json::array()}},
         endpoint,
         "also holds \"alwaysAllow\", \"headers\", which orvyne-setup does not write"},
    };
    // Differences are joined with "; " in member order, and extra members are listed
    // alphabetically. "url" reads "entry points to", while other URL members read as that member
    // "points to". A nested object's words are prefixed with its member name, and a non-object is
    // named by its JSON type.
    for (const auto& c : cases) EXPECT_EQ(entry_difference(c.found, c.wanted), c.words) << c.found.dump();
}

TEST(AgeInWords, RoundsDownToTheLargestUnit) {
    struct Case {
        std::int64_t ms;
        const char* words;
    } cases[] = {{0, "just now"},
                 {999, "just now"},
                 {1000, "1 s ago"},
                 {59999, "59 s ago"},
                 {60000, "1 min ago"},
                 {3599999, "59 min ago"},
                 {3600000, "1 h ago"},
                 {47 * 3600000LL, "47 h ago"},
                 {48 * 3600000LL, "2 days ago"},
                 {-5, "just now"}};
    // Below 1000 ms, and for negative ages, the text is "just now". Each unit is rounded down,
    // hours run up to 47, and 48 h becomes 2 days.
    for (const auto& c : cases) EXPECT_EQ(age_in_words(c.ms), c.words) << c.ms;
}

}  // namespace
}  // namespace orvyne::installer
