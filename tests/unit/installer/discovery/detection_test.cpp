/*
 * Tests detect_clients, which decides which of the fifteen catalogued clients are installed by
 * checking whether marker paths exist under home, APPDATA (roaming) and LOCALAPPDATA (local) on a
 * FakePlatform backed by a temporary folder. The result always lists all fifteen clients in
 * catalogue order, sets detected only where a marker exists, and fails only when no home folder is
 * known. Any existing path counts as a marker, whether it is a file or a folder. A path whose
 * metadata cannot be read counts as absent and is not an error. Some clients follow their own
 * variables instead of the usual paths, and roaming and local fall back to folders under home when
 * they are unset.
 */
#include <functional>

#include <gtest/gtest.h>

#include "installer/discovery/detection.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

// home = <tmp>/home, APPDATA = <tmp>/roaming, LOCALAPPDATA = <tmp>/local.
struct Env {
    TempDir t;
    FakePlatform p;
    // Each case gets a fresh Env, so folders and variables never carry over between cases.
    Env() {
        p.home = t.mkdir("home");
        p.set_env("APPDATA", t / "roaming");
        p.set_env("LOCALAPPDATA", t / "local");
    }
};

// Joins the detected ids with single spaces in list order, so a case's expectation also checks the
// order.
std::string detected_ids(const std::vector<ClientInfo>& infos) {
    std::string out;
    for (const auto& i : infos)
        if (i.detected) out += (out.empty() ? "" : " ") + i.id;
    return out;
}

TEST(DetectClients, TableOfInstalledAndMissingClients) {
    struct Case {
        const char* name;
        std::function<void(Env&)> arrange;
        const char* want;  // detected ids in order
    };
    const std::vector<Case> cases{
        {"nothing installed", [](Env&) {}, ""},
        {"everything installed",
         [](Env& e) {
             // One marker for each client; the VS Code user folder made on the way to the two
             // extension folders is what marks vscode.
             for (auto d : {"home/.claude", "roaming/Claude", "home/.cursor", "home/.codeium/windsurf",
                            "roaming/Code/User/globalStorage/saoudrizwan.claude-dev",
                            "roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline", "home/.continue",
                            "home/.copilot", "home/.gemini", "home/.qwen", "home/.codex", "home/.config/opencode",
                            "roaming/zed", "home/.lmstudio"})
                 e.t.mkdir(d);
         },
         "claude-code claude-desktop cursor windsurf cline roo-code continue vscode copilot-cli gemini-cli "
         "qwen-code codex opencode zed lm-studio"},
        {"Cline's command-line edition alone", [](Env& e) { e.t.mkdir("home/.cline"); }, "cline"},
        {"Cline's command-line edition moved",
         [](Env& e) {
             // CLINE_DIR replaces home/.cline as the marker for Cline.
             e.t.mkdir("elsewhere");
             e.p.set_env("CLINE_DIR", e.t / "elsewhere");
         },
         "cline"},
        {"Codex and opencode where the environment says",
         [](Env& e) {
             e.t.mkdir("codex-home");
             e.t.mkdir("xdg/opencode");
             e.t.mkdir("home/.codex");
             // CODEX_HOME and XDG_CONFIG_HOME move the markers for Codex and opencode.
             e.p.set_env("CODEX_HOME", e.t / "codex-home");
             e.p.set_env("XDG_CONFIG_HOME", e.t / "xdg");
         },
         "codex opencode"},
        {"CODEX_HOME pointing nowhere",
         [](Env& e) {
             e.t.mkdir("home/.codex");
             // Once CODEX_HOME is set, home/.codex is no longer checked, so a missing CODEX_HOME
             // folder means Codex is not detected.
             e.p.set_env("CODEX_HOME", e.t / "none");
         },
         ""},
        // VS Code's user folder marks its Copilot agent; the extensions'
        // storage below it marks them too.
        {"VS Code alone", [](Env& e) { e.t.mkdir("roaming/Code/User"); }, "vscode"},
        {"Zed's folder on Windows",
         [](Env& e) {
             // On Windows the Zed marker is roaming/Zed, with a capital letter.
             e.p.os = OsKind::windows;
             e.t.mkdir("roaming/Zed");
         },
         "zed"},
        {"files where the folders should be",
         [](Env& e) {
             // Files count as markers just as folders do, because only existence is tested.
             e.t.write("home/.gemini", "");
             e.t.write("home/.lmstudio", "");
         },
         "gemini-cli lm-studio"},
        {"some installed, order kept",
         [](Env& e) {
             e.t.mkdir("home/.continue");
             e.t.mkdir("home/.cursor");
         },
         "cursor continue"},
        {"a plain file where a folder is expected", [](Env& e) { e.t.write("home/.cursor", "not a folder"); },
         "cursor"},
        {"codeium without windsurf", [](Env& e) { e.t.mkdir("home/.codeium"); }, ""},
        {"VS Code without the extensions' storage",
         [](Env& e) { e.t.mkdir("roaming/Code/User/globalStorage/other.extension"); }, "vscode"},
        {"Claude Desktop only as a packaged app", [](Env& e) { e.t.mkdir("local/Packages/Claude_pzs8sxrjxfjjc"); },
         "claude-desktop"},
        {"a Claude folder left behind", [](Env& e) { e.t.mkdir("roaming/Claude"); }, "claude-desktop"},
        {"probe that cannot be inspected",
         [](Env& e) {
             e.t.mkdir("home/.claude");
             // A metadata error on the marker makes Claude Code undetected and does not fail the
             // whole detection.
             e.p.metadata_errors[e.t / "home/.claude"] = "Access is denied. (os error 5)";
         },
         ""},
        {"APPDATA pointing nowhere, packaged Claude present",
         [](Env& e) {
             // With APPDATA pointing at a folder that does not exist, the roaming markers are
             // ignored, but the local package marker, even as a file, still finds Claude Desktop.
             e.p.set_env("APPDATA", e.t / "no/such/folder");
             e.t.mkdir("roaming/Claude");
             e.t.mkdir("roaming/Code/User/globalStorage/saoudrizwan.claude-dev");
             e.t.write("local/Packages/Claude_x", "");
         },
         "claude-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env e;
        c.arrange(e);
        auto r = detect_clients(e.p);
        ASSERT_TRUE(r) << r.error();
        // Every result has all fifteen entries, whatever is installed.
        ASSERT_EQ(r->size(), 15u);
        const char* order[] = {"claude-code", "claude-desktop", "cursor",   "windsurf",    "cline",
                               "roo-code",    "continue",       "vscode",   "copilot-cli", "gemini-cli",
                               "qwen-code",   "codex",          "opencode", "zed",         "lm-studio"};
        for (size_t i = 0; i < 15; ++i) {
            EXPECT_EQ((*r)[i].id, order[i]);
            // Only continue carries a note.
            if ((*r)[i].id == "continue")
                EXPECT_EQ((*r)[i].note, "HTTP transport requires Continue.dev v0.9.210+");
            else
                EXPECT_EQ((*r)[i].note, std::nullopt);
        }
        EXPECT_EQ(detected_ids(*r), c.want);
    }
}

TEST(DetectClients, JsonOfTheWholeList) {
    Env e;
    e.t.mkdir("roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline");
    auto r = detect_clients(e.p);
    ASSERT_TRUE(r);
    // A single roo-code marker detects roo-code and, through the VS Code user folder above it,
    // vscode.
    EXPECT_EQ(to_json(*r), R"j([{"id":"claude-code","label":"Claude Code","detected":false,"note":null},)j"
                           R"j({"id":"claude-desktop","label":"Claude Desktop","detected":false,"note":null},)j"
                           R"j({"id":"cursor","label":"Cursor","detected":false,"note":null},)j"
                           R"j({"id":"windsurf","label":"Windsurf","detected":false,"note":null},)j"
                           R"j({"id":"cline","label":"Cline (VS Code extension)","detected":false,"note":null},)j"
                           R"j({"id":"roo-code","label":"Roo Code (VS Code extension)","detected":true,"note":null},)j"
                           R"j({"id":"continue","label":"Continue.dev","detected":false,)j"
                           R"j("note":"HTTP transport requires Continue.dev v0.9.210+"},)j"
                           R"j({"id":"vscode","label":"VS Code (Copilot)","detected":true,"note":null},)j"
                           R"j({"id":"copilot-cli","label":"GitHub Copilot CLI","detected":false,"note":null},)j"
                           R"j({"id":"gemini-cli","label":"Gemini CLI","detected":false,"note":null},)j"
                           R"j({"id":"qwen-code","label":"Qwen Code","detected":false,"note":null},)j"
                           R"j({"id":"codex","label":"Codex CLI","detected":false,"note":null},)j"
                           R"j({"id":"opencode","label":"opencode","detected":false,"note":null},)j"
                           R"j({"id":"zed","label":"Zed","detected":false,"note":null},)j"
                           R"j({"id":"lm-studio","label":"LM Studio","detected":false,"note":null}])j");
}

TEST(DetectClients, FailsOnlyWithoutHome) {
    FakePlatform p;
    p.set_env("APPDATA", "/r");
    auto r = detect_clients(p);
    ASSERT_FALSE(r);
    // A missing home folder is the one failure, and it has a fixed message.
    EXPECT_EQ(r.error(), "could not determine home directory");
}

// With neither APPDATA nor LOCALAPPDATA set, roaming is home/AppData/Roaming and local is
// home/AppData/Local.
TEST(DetectClients, RoamingFallsBackBelowHomeAndNothingIsCached) {
    TempDir t;
    FakePlatform p;
    p.home = t.str();
    auto first = detect_clients(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(detected_ids(*first), "");
    t.mkdir("AppData/Roaming/Code/User/globalStorage/saoudrizwan.claude-dev");
    t.mkdir("AppData/Local/Packages/Claude_x");
    // The second call sees the folders created after the first call, which shows that nothing is
    // cached between calls.
    auto second = detect_clients(p);
    ASSERT_TRUE(second);
    // One Cline extension folder marks both cline and vscode, while the package folder marks
    // claude-desktop.
    EXPECT_EQ(detected_ids(*second), "claude-desktop cline vscode");
}

TEST(MakeClientInfo, CopiesTextsAndTestsThePath) {
    TempDir t;
    FakePlatform p;
    // detected is set when the given path exists; the id, label and note are copied unchanged into
    // the result.
    auto yes = make_client_info(p, "x", "X", t.str(), "n");
    EXPECT_EQ(to_json(yes), R"({"id":"x","label":"X","detected":true,"note":"n"})");
    auto no = make_client_info(p, "y", "Y", t / "missing", std::nullopt);
    EXPECT_EQ(to_json(no), R"({"id":"y","label":"Y","detected":false,"note":null})");
}

}  // namespace
}  // namespace orvyne::installer
