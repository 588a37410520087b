/*
 * Tests the native messaging host manifest and its registration through the platform. The allowed
 * origins come from three sources: the published extension origin, a development ID from an
 * environment variable when it is exactly 32 lowercase letters, and the well-formed origins
 * already in the old manifest. The list is sorted and holds each origin once. The tests check the
 * exact manifest bytes, that the registration receives those same bytes, and how write and
 * registration failures are reported.
 */
#include "installer/install/native_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

// The published origin, which every expected origin list below contains.
const std::string kPublishedOrigin = "chrome-extension://nbdjhkgolfpeamcinbodhfkgjelpamci/";

TEST(ExtensionId, OnlyThirtyTwoLowerCaseLetters) {
    // Only exactly 32 letters from a to z pass. The last case is 32 bytes because the accented
    // letter takes two, so a byte count alone does not decide.
    const std::pair<std::string, bool> cases[] = {
        {"nbdjhkgolfpeamcinbodhfkgjelpamci", true},
        {std::string(32, 'a'), true},
        {std::string(32, 'z'), true},
        {std::string(31, 'a'), false},
        {std::string(33, 'a'), false},
        {"Nbdjhkgolfpeamcinbodhfkgjelpamci", false},
        {"nbdjhkgolfpeamcinbodhfkgjelpam1i", false},
        {"nbdjhkgolfpeamcinbodhfkgjelpamc ", false},
        {" nbdjhkgolfpeamcinbodhfkgjelpamc", false},
        {"", false},
        {std::string(30, 'a') + "\xc3\xa9", false},  // 32 bytes, not 32 letters
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_extension_id(id), valid) << id;
}

// Each test gets a fresh temporary folder. The fake platform's home sits inside it, and the
// manifest and executable paths are under a folder created there.
class NativeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.home = dir / "home";
        folder = dir.mkdir("roaming/Orvyne");
        manifest = folder + "/orvyne-native-host.json";
        exe = folder + "/orvyne-mcp-service";
    }
    // Reads the manifest from the last run and returns its origins in file order, so expectations
    // check order as well.
    std::vector<std::string> origins() {
        auto doc = nlohmann::json::parse(TempDir::read(manifest));
        return doc.at("allowed_origins").get<std::vector<std::string>>();
    }

    TempDir dir;
    FakePlatform fake;
    std::string folder, manifest, exe;
};

TEST_F(NativeHostTest, WritesTheManifestExactlyAndRegistersTheSameBytes) {
    ASSERT_TRUE(register_native_host(fake, folder, exe));
    // Keys come out in alphabetical order with a two-space indent and a closing newline; the path
    // is expected in its JSON-escaped form.
    const std::string expected =
        "{\n"
        "  \"allowed_origins\": [\n"
        "    \"chrome-extension://nbdjhkgolfpeamcinbodhfkgjelpamci/\"\n"
        "  ],\n"
        "  \"description\": \"Orvyne MCP bridge \xE2\x80\x94 connects Orvyne extension to AI clients\",\n"
        "  \"name\": \"com.orvyne.mcp\",\n"
        "  \"path\": " + nlohmann::json(exe).dump() + ",\n"
        "  \"type\": \"stdio\"\n"
        "}\n";
    EXPECT_EQ(TempDir::read(manifest), expected);
    // Exactly one registration is made, and it must carry the same bytes as the file on disk.
    ASSERT_EQ(fake.native_hosts.size(), 1u);
    EXPECT_EQ(fake.native_hosts[0].host_name, "com.orvyne.mcp");
    EXPECT_EQ(fake.native_hosts[0].manifest_path, manifest);
    EXPECT_EQ(fake.native_hosts[0].manifest_bytes, expected);
}

TEST_F(NativeHostTest, BackslashesInThePathAreDoubled) {
    // Builds the text alone, with the other two arguments left empty; each backslash in the path
    // must appear doubled.
    std::string bytes = native_host_manifest("C:\\Users\\a\\Orvyne\\orvyne-mcp-service.exe", "", "");
    EXPECT_NE(bytes.find("\"path\": \"C:\\\\Users\\\\a\\\\Orvyne\\\\orvyne-mcp-service.exe\""), std::string::npos);
}

TEST_F(NativeHostTest, DevelopmentIdIsAddedOnlyWhenValid) {
    const std::string a32(32, 'a');
    struct Case {
        const char* name;
        std::optional<EnvValue> env;
        std::vector<std::string> expected;
    };
    // The variable adds an origin only when it holds a valid ID that differs from the published
    // one. A value that is not Unicode is ignored, just like an unset variable.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, {kPublishedOrigin}},
        {"valid, sorts first", EnvValue{EnvState::set, a32}, {"chrome-extension://" + a32 + "/", kPublishedOrigin}},
        {"valid, sorts last", EnvValue{EnvState::set, std::string(32, 'z')},
         {kPublishedOrigin, "chrome-extension://" + std::string(32, 'z') + "/"}},
        {"31 letters", EnvValue{EnvState::set, std::string(31, 'a')}, {kPublishedOrigin}},
        {"33 letters", EnvValue{EnvState::set, std::string(33, 'a')}, {kPublishedOrigin}},
        {"upper case", EnvValue{EnvState::set, "A" + std::string(31, 'a')}, {kPublishedOrigin}},
        {"digit", EnvValue{EnvState::set, "1" + std::string(31, 'a')}, {kPublishedOrigin}},
        {"trailing blank", EnvValue{EnvState::set, a32 + " "}, {kPublishedOrigin}},
        {"not unicode", EnvValue{EnvState::not_unicode, {}}, {kPublishedOrigin}},
        {"same as published", EnvValue{EnvState::set, "nbdjhkgolfpeamcinbodhfkgjelpamci"}, {kPublishedOrigin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the manifest keeps origins carried over from the previous case out of this one.
        std::remove(manifest.c_str());
        fake.environment.clear();
        if (c.env) fake.environment["ORVYNE_DEV_EXT_ID"] = *c.env;
        ASSERT_TRUE(register_native_host(fake, folder, exe));
        EXPECT_EQ(origins(), c.expected);
    }
}

TEST_F(NativeHostTest, OnlyWellFormedOriginsOfTheOldManifestAreKept) {
    const std::string former = "chrome-extension://" + std::string(32, 'q') + "/";
    struct Case {
        const char* name;
        std::string old_manifest;
        std::vector<std::string> expected;
    };
    // Of the old origins, only the exact form of the scheme, 32 lowercase letters and one slash
    // survives. Wrong case, a missing or doubled slash, a short ID, another scheme and non-string
    // elements are all dropped. An old file that is not JSON, has no object root or has origins
    // that are not an array adds nothing.
    const std::vector<Case> cases = {
        {"mixed elements",
         nlohmann::json{{"allowed_origins",
                         {former, "chrome-extension://" + std::string(32, 'Q') + "/",
                          "chrome-extension://" + std::string(32, 'r'), "chrome-extension://" + std::string(31, 'r') + "/",
                          "chrome-extension://" + std::string(32, 's') + "//", "https://" + std::string(43, 'x') + "/", 7,
                          nlohmann::json::object(), kPublishedOrigin}}}
             .dump(),
         {kPublishedOrigin, former}},
        {"not JSON", "{\"allowed_origins\": [\"" + former + "\"", {kPublishedOrigin}},
        {"origins not an array", nlohmann::json{{"allowed_origins", former}}.dump(), {kPublishedOrigin}},
        {"root is an array", nlohmann::json::array({former}).dump(), {kPublishedOrigin}},
        {"empty file", "", {kPublishedOrigin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("roaming/Orvyne/orvyne-native-host.json", c.old_manifest);
        ASSERT_TRUE(register_native_host(fake, folder, exe));
        EXPECT_EQ(origins(), c.expected);
    }
}

// A development origin written once is read back from the old manifest on the next run, so it
// stays after the variable is gone.
TEST_F(NativeHostTest, OriginsOnceWrittenSurviveLaterRunsWithoutTheVariable) {
    fake.set_env("ORVYNE_DEV_EXT_ID", std::string(32, 'd'));
    ASSERT_TRUE(register_native_host(fake, folder, exe));
    fake.environment.clear();
    ASSERT_TRUE(register_native_host(fake, folder, exe));
    EXPECT_EQ(origins(), (std::vector<std::string>{"chrome-extension://" + std::string(32, 'd') + "/", kPublishedOrigin}));
}

TEST_F(NativeHostTest, AnUnreadableOldManifestContributesNothing) {
    dir.write("roaming/Orvyne/orvyne-native-host.json",
              nlohmann::json{{"allowed_origins", {"chrome-extension://" + std::string(32, 'q') + "/"}}}.dump());
    // A read error is treated as if there were no old manifest: the run still succeeds with only
    // the published origin.
    fake.read_errors[manifest] = "Permission denied (os error 13)";
    ASSERT_TRUE(register_native_host(fake, folder, exe));
    EXPECT_EQ(origins(), std::vector<std::string>{kPublishedOrigin});
}

TEST_F(NativeHostTest, FailuresAndWhatStaysBehind) {
    // The manifest cannot be written: no registration happens.
    fake.write_errors[manifest] = "Permission denied (os error 13)";
    auto r = register_native_host(fake, folder, exe);
    ASSERT_FALSE(r);
    // The write error is reported with a fixed prefix.
    EXPECT_EQ(r.error(), "Failed to write native host manifest: Permission denied (os error 13)");
    EXPECT_TRUE(fake.native_hosts.empty());

    // The registration fails: its text is the browser's whole outcome, the
    // manifest stays.
    fake.write_errors.clear();
    // A registration failure does not fail the run. The result lists one entry per browser with
    // its own outcome; here there is one, and it carries the error text unchanged.
    fake.native_host_error = "Registry create_subkey failed: Access is denied. (os error 5)";
    r = register_native_host(fake, folder, exe);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->at(0).browser, "Chrome");
    ASSERT_FALSE(r->at(0).outcome);
    EXPECT_EQ(r->at(0).outcome.error(), "Registry create_subkey failed: Access is denied. (os error 5)");
    EXPECT_EQ(origins(), std::vector<std::string>{kPublishedOrigin});
}

}  // namespace
}  // namespace orvyne::installer
