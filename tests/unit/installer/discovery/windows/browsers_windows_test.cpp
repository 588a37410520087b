// Browser places as Windows lays them out: profile folders below the local
// application-data folder, registrations in per-user registry keys.
#include "installer/discovery/browsers.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;

// On Windows each profile folder lies below LOCALAPPDATA, or home\AppData\Local when it is unset,
// and registrations use per-browser keys. Both cases share one platform, so LOCALAPPDATA is erased
// first to keep the first case's value out of the second.
TEST(BrowserPlaces, ProfilesBelowLocalAppDataKeysBelowTheUsersHive) {
    FakePlatform p;
    p.sep = '\\';
    p.os = OsKind::windows;
    p.home = "C:\\Users\\u";
    for (const auto& [local, base] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"D:\\Local", "D:\\Local"},
             {std::nullopt, "C:\\Users\\u\\AppData\\Local"},
         }) {
        SCOPED_TRACE(base);
        p.environment.erase("LOCALAPPDATA");
        if (local) p.set_env("LOCALAPPDATA", *local);
        auto places = browser_places(p);
        ASSERT_TRUE(places) << places.error();
        std::vector<std::pair<std::string, std::string>> got;
        // Folder and registry key are compared as pairs. Indices 0, 3 and 4 share the first key,
        // while indices 1 and 2 each have their own.
        for (const auto& place : *places) got.emplace_back(place.profile_folder, place.hosts.registry_key);
        const std::string chrome_key = "Software\\Google\\Chrome\\NativeMessagingHosts";
        EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                           {base + "\\Google\\Chrome\\User Data", chrome_key},
                           {base + "\\Chromium\\User Data", "Software\\Chromium\\NativeMessagingHosts"},
                           {base + "\\Microsoft\\Edge\\User Data", "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
                           {base + "\\BraveSoftware\\Brave-Browser\\User Data", chrome_key},
                           {base + "\\Vivaldi\\User Data", chrome_key},
                       }));
    }
}

}  // namespace
}  // namespace orvyne::installer
