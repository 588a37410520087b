/*
 * Tests the Windows system platform: conversion between UTF-16 and UTF-8 that keeps lone
 * surrogates, single-line error text, reading the environment as Unicode, the home folder, file
 * operations on non-ASCII paths, atomic replacement that keeps file attributes, registry entries
 * for browser native-messaging hosts, and stopping a service that is not running. Paths go in and
 * out of the platform as UTF-8 and are converted to wide strings for the Win32 calls the test
 * makes itself. The registry test reads the value back before it unregisters the host, and asserts
 * only after both unregister calls, so the key is removed even when an assertion fails.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/windows/utf16.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

// Each case is converted both ways and also validated in both encodings, so the two directions
// must stay exact inverses.
TEST(Utf16, RoundTripsAndKeepsLoneSurrogatesDistinct) {
    struct Case {
        std::wstring wide;
        std::string utf8;
        bool valid;
    } cases[] = {
        {L"plain", "plain", true},
        {L"J\u00f6s\u00e9 \u2026", "J\xC3\xB6s\xC3\xA9 \xE2\x80\xA6", true},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80", true},
        // An unpaired surrogate keeps its own three bytes, which UTF-8 refuses.
        {std::wstring{L'a', wchar_t(0xD800)}, "a\xED\xA0\x80", false},
        {std::wstring{wchar_t(0xDC00), L'b'}, "\xED\xB0\x80" "b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::to_utf8(c.wide), c.utf8);
        EXPECT_EQ(win::to_wide(c.utf8), c.wide);
        // A lone surrogate still converts both ways but fails validation in both encodings.
        EXPECT_EQ(win::is_valid_utf16(c.wide), c.valid);
        EXPECT_EQ(is_valid_utf8(c.utf8), c.valid);
    }
    // Bytes that are no UTF-8 at all become U+FFFD.
    EXPECT_EQ(win::to_wide("a\xFF" "b"), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
}

TEST(WindowsPlatform, OsErrorTextIsOneLineWithTheCode) {
    for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        // System messages can end in a line break; the text must be a single line that ends with
        // the code.
        std::string text = os_error_text(code);
        std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
}

TEST(WindowsPlatform, EnvironmentAsUnicode) {
    auto& p = system_platform();
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", L"C:\\Users\\J\u00f6s\u00e9");
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::set);
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").value, "C:\\Users\\J\xC3\xB6s\xC3\xA9");
    // A lone high surrogate followed by the terminator makes the value impossible to express as
    // UTF-8, so the state is not_unicode.
    const wchar_t lone[] = {L'x', wchar_t(0xD800), 0};
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", lone);
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::not_unicode);
    // A null value deletes the variable, which must then read as unset.
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", nullptr);
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").state, EnvState::unset);
    // A value longer than any first guess at its size.
    std::wstring big(5000, L'v');
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", big.c_str());
    // The 5000-character value must come back whole, not cut to the size of a first buffer.
    EXPECT_EQ(p.env("ORVYNE_TEST_VALUE").value, std::string(5000, 'v'));
    SetEnvironmentVariableW(L"ORVYNE_TEST_VALUE", nullptr);
}

TEST(WindowsPlatform, HomeIsTheProfileFolderAndNoVariable) {
    auto& p = system_platform();
    auto home = p.home_directory();
    // The home folder comes from the user's profile, so it is present without any environment
    // variable.
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(p.metadata(*home)->is_dir) << *home;
    EXPECT_EQ(p.separator(), '\\');
    EXPECT_EQ(p.os_kind(), OsKind::windows);
}

TEST(WindowsPlatform, NonAsciiNamesThroughEveryFileOperation) {
    TempDir t;
    auto& p = system_platform();
    // Three nested non-ASCII folders are created in one call; the second call must succeed because
    // they already exist.
    const std::string folder = join_path(t.str(), "J\xC3\xB6s\xC3\xA9\\\xE2\x80\xA6\\\xF0\x9F\x98\x80", '\\');
    ASSERT_TRUE(p.create_dirs(folder).ok());
    ASSERT_TRUE(p.create_dirs(folder).ok());
    const std::string file = join_path(folder, "\xC3\xBC.json", '\\');
    ASSERT_TRUE(p.write_file(file, "{}\n").ok());
    EXPECT_EQ(*p.read_file(file), "{}\n");
    EXPECT_TRUE(p.metadata(file)->is_file);
    EXPECT_TRUE(p.metadata(folder)->is_dir);
    auto names = p.list_dir(folder);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"\xC3\xBC.json"});
    // write_executable handles a 100000-byte body, well beyond a small write.
    ASSERT_TRUE(p.write_executable(join_path(folder, "s.exe", '\\'), std::string(100000, 'x')).ok());
    EXPECT_EQ(p.read_file(join_path(folder, "s.exe", '\\'))->size(), 100000u);

    // A file in place of a folder, a missing path and a directory as a write target all fail.
    EXPECT_FALSE(p.create_dirs(file).ok());
    EXPECT_FALSE(p.metadata(join_path(folder, "missing", '\\')).ok());
    auto missing = p.list_dir(join_path(folder, "missing", '\\'));
    ASSERT_FALSE(missing.ok());
    // Failures carry the same " (os error N)" suffix as on POSIX.
    EXPECT_NE(missing.error().find(" (os error "), std::string::npos);
    EXPECT_FALSE(p.write_file(folder, "x").ok());
}

TEST(WindowsPlatform, AtomicWriteKeepsAttributesAndLeavesNoTemporary) {
    TempDir t;
    auto& p = system_platform();
    const std::string target = t.write("c\\config.json", "old");
    const std::wstring w = win::to_wide(target);
    // A hidden attribute the new file would not have by default shows whether attributes are
    // carried over to the replacement.
    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(p.write_file(target, "a longer new content").ok());
    EXPECT_EQ(TempDir::read(target), "a longer new content");
    EXPECT_NE(GetFileAttributesW(w.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    // One entry means the atomic replace left no temporary file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);
    // A new file is created whole as well.
    ASSERT_TRUE(p.write_file(t / "c\\new.json", "n").ok());
    EXPECT_EQ(TempDir::read(t / "c\\new.json"), "n");
    // The new file makes two entries, again with no temporary left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 2);
}

TEST(WindowsPlatform, NativeHostKeyHoldsTheManifestPath) {
    auto& p = system_platform();
    // Empty first field, with the key path to use under HKEY_CURRENT_USER.
    const NativeHostLocation chrome{"", "Software\\Google\\Chrome\\NativeMessagingHosts"};
    // The process id makes the host name unique, so parallel test runs do not share a registry
    // key.
    const std::string host = "com.orvyne.unit-test-" + std::to_string(GetCurrentProcessId());
    const std::string manifest = "C:\\Users\\J\xC3\xB6s\xC3\xA9\\AppData\\Roaming\\Orvyne\\orvyne-native-host.json";
    ASSERT_TRUE(p.register_native_host(chrome, host, manifest, "{}").ok());
    // Registered twice: the value is simply set again.
    ASSERT_TRUE(p.register_native_host(chrome, host, manifest, "{}").ok());

    const std::wstring key = L"Software\\Google\\Chrome\\NativeMessagingHosts\\" + win::to_wide(host);
    // size is in bytes, as RegGetValueW expects, not in wide characters.
    wchar_t data[512];
    DWORD size = sizeof data, type = 0;
    // The value is read before unregistering, while the key still exists.
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
    // Removing says whether there was a registration; a second time is no failure.
    auto removed = p.unregister_native_host(chrome, host);
    auto again = p.unregister_native_host(chrome, host);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    ASSERT_TRUE(removed.ok() && again.ok());
    // The first removal reports that a registration existed and the second reports that none did;
    // both count as success.
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(*again);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(win::to_utf8(data), manifest);
    // The stored size counts the terminating null character, in bytes.
    EXPECT_EQ(size, (win::to_wide(manifest).size() + 1) * sizeof(wchar_t));
}

TEST(WindowsPlatform, StoppingAServiceThatDoesNotRunReturns) {
    TempDir t;
    // The test passes if this returns for an executable that is not running.
    system_platform().stop_service(t / "orvyne-unit-test-not-running.exe");
}

}  // namespace
}  // namespace orvyne
