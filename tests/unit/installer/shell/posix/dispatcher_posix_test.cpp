/*
 * Checks the open_url command on POSIX by putting a temporary xdg-open script first on PATH. The
 * script writes its argument count and then each argument, one per line, to the file named by
 * ORVYNE_TEST_RECORD. Accepted URLs must reach it as one unchanged argument, with no child left to
 * reap. Refused URLs must never reach it or the platform, and a handler that cannot be found
 * yields the system's text for ENOENT. SetUp and TearDown save and restore PATH around each test.
 */
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "installer/shell/dispatcher.h"
#include "installer/shell/dispatcher_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using nlohmann::json;
using test::FakePlatform;
using test::TempDir;
using Kind = DispatchOutcome::Kind;

// A stand-in URL handler first on PATH records the arguments it was given.
class OpenUrlTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        record = dir / "record";
        std::string bin = dir.mkdir("bin");
        // The record is written to a .part file and renamed at the end. It therefore appears only
        // when complete, and wait_for_record never reads half of it.
        dir.write("bin/xdg-open",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$#\" > \"$ORVYNE_TEST_RECORD.part\"\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$ORVYNE_TEST_RECORD.part\"; done\n"
                  "mv \"$ORVYNE_TEST_RECORD.part\" \"$ORVYNE_TEST_RECORD\"\n");
        // Without execute permission the script could not be started from PATH.
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        // Prepending makes this script win over any installed xdg-open.
        setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
        setenv("ORVYNE_TEST_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("ORVYNE_TEST_RECORD");
    }
    // The handler runs on its own; wait until it has written its record.
    std::string wait_for_record() {
        // Polls up to 1000 times at 10 ms, about ten seconds. Removing the record afterwards keeps
        // the next URL's wait from seeing this one.
        for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string r = TempDir::read(record);
        std::filesystem::remove(record);
        return r;
    }

    std::string record, saved_path;
};

TEST_F(OpenUrlTest, HandsTheUrlUnchangedAsOneArgumentAndLeavesNoChild) {
    // Shell metacharacters, percent escapes and an upper-case scheme, each of which must arrive
    // byte for byte.
    const std::string urls[] = {
        "https://orvyne.app/terms",
        "https://example.com/a?x=1&y=2|calc^%20&z=%ZZ;echo>out",
        "http://127.0.0.1:8080/p%41th?q=a&b=c#frag|^",
        "HTTPS://EXAMPLE.COM/$(id)`id`",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        auto out = dispatch(fake, "open_url", {{"url", url}});
        ASSERT_EQ(out.kind, Kind::resolved) << out.value.dump();
        EXPECT_TRUE(out.value.is_null());
        EXPECT_EQ(wait_for_record(), "1\n" + url + "\n");
        // The handler is not this process's child: nothing to reap, no zombie.
        int status;
        // With WNOHANG, a result of -1 with ECHILD means this process has no children at all,
        // running or exited.
        EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(OpenUrlTest, RefusesAnythingButAbsoluteWebUrls) {
    const std::string refused[] = {
        "",
        "file:///etc/passwd",
        "FILE:///C:/Windows/System32/calc.exe",
        "javascript:alert(1)",
        "/relative/path",
        "relative/path?x=1",
        "//example.com/no-scheme",
        "calc.exe",
        "example.com",
        "ftp://example.com/",
        "https://",
        "https:///path-without-host",
        "https:example.com",
        "https://exa mple.com/",
        "https://example.com/\n--flag",
        "-https://example.com/",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        auto out = dispatch(fake, "open_url", {{"url", url}});
        EXPECT_EQ(out.kind, Kind::rejected);
        EXPECT_TRUE(out.value.is_string());
        EXPECT_FALSE(out.value.get<std::string>().empty());
    }
    // No call reached the platform and no handler ran for any refused URL.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenUrlTest, AHandlerThatCannotBeStartedIsTheSystemErrorText) {
    // An empty directory as the whole PATH makes the handler lookup fail; TearDown restores PATH.
    setenv("PATH", dir.mkdir("empty-bin").c_str(), 1);
    auto out = dispatch(fake, "open_url", {{"url", "https://orvyne.app/terms"}});
    EXPECT_EQ(out.kind, Kind::rejected);
    EXPECT_EQ(out.value, os_error_text(ENOENT));
}

}  // namespace
}  // namespace orvyne::installer
