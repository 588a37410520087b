/*
 * Checks on a POSIX system that detect_clients follows symbolic links at probe paths. Each case
 * gets a fresh temporary home, with APPDATA and LOCALAPPDATA pointed into the same temporary
 * folder. Its arrange step then plants one link at a client's probe path before detection runs.
 * Only the linked client may be reported, and only when the link resolves to an existing folder.
 */
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "installer/discovery/detection.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

// Probes follow symbolic links: a link to a folder counts, a dangling one
// does not. (Making links needs privileges on Windows.)
TEST(DetectClientsPosix, ProbesFollowLinks) {
    struct Case {
        const char* name;
        std::function<void(TempDir&)> arrange;
        const char* link;
        bool detected;
    };
    const std::vector<Case> cases{
        {"a link whose target is missing",
         [](TempDir& t) { ASSERT_EQ(symlink((t / "gone").c_str(), (t / "home/.continue").c_str()), 0); }, "continue",
         false},
        {"a link to a folder",
         [](TempDir& t) {
             t.mkdir("elsewhere");
             ASSERT_EQ(symlink((t / "elsewhere").c_str(), (t / "home/.claude").c_str()), 0);
         },
         "claude-code", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        FakePlatform p;
        p.home = t.mkdir("home");
        p.set_env("APPDATA", t / "roaming");
        p.set_env("LOCALAPPDATA", t / "local");
        c.arrange(t);
        auto r = detect_clients(p);
        ASSERT_TRUE(r) << r.error();
        // The temporary home holds nothing but the link, so every other client must come out
        // undetected.
        for (const auto& info : *r) EXPECT_EQ(info.detected, info.id == c.link && c.detected) << info.id;
    }
}

}  // namespace
}  // namespace orvyne::installer
