// Browser folders as Linux lays them out.
#include "installer/discovery/browsers.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

// Where each browser's hosts folder lies on this OS, from the XDG rule.
TEST(BrowserPlaces, FoldersBelowTheConfigHome) {
    // xdg is nullopt when XDG_CONFIG_HOME stays unset, and base is the folder every expected
    // browser folder is built on.
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string base;
    };
    // Only an absolute, non-empty XDG_CONFIG_HOME replaces home/.config; "cfg" and "" both fall
    // back to /h/.config.
    for (const auto& c : std::vector<Case>{
             {"XDG_CONFIG_HOME unset", std::nullopt, "/h/.config"},
             {"absolute XDG_CONFIG_HOME", "/x/cfg", "/x/cfg"},
             {"relative XDG_CONFIG_HOME is ignored", "cfg", "/h/.config"},
             {"empty XDG_CONFIG_HOME is ignored", "", "/h/.config"},
         }) {
        SCOPED_TRACE(c.name);
        FakePlatform p;
        p.home = "/h";
        if (c.xdg) p.set_env("XDG_CONFIG_HOME", *c.xdg);
        auto places = browser_places(p);
        ASSERT_TRUE(places) << places.error();
        std::vector<std::string> folders;
        // The hosts folders are gathered in the order browser_places returns them; that order
        // matters because later checks address places by index.
        for (const auto& place : *places) folders.push_back(place.hosts.folder);
        EXPECT_EQ(folders, (std::vector<std::string>{
                               c.base + "/google-chrome/NativeMessagingHosts",
                               c.base + "/chromium/NativeMessagingHosts",
                               c.base + "/microsoft-edge/NativeMessagingHosts",
                               c.base + "/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                               c.base + "/vivaldi/NativeMessagingHosts",
                           }));
        // Index 3's profile folder is its hosts folder without the NativeMessagingHosts step.
        EXPECT_EQ((*places)[3].profile_folder, c.base + "/BraveSoftware/Brave-Browser");
        // Brave and Vivaldi read Chrome's key on Windows.
        EXPECT_EQ((*places)[3].hosts.registry_key, (*places)[0].hosts.registry_key);
        EXPECT_EQ((*places)[2].hosts.registry_key, "Software\\Microsoft\\Edge\\NativeMessagingHosts");
    }
    // A platform with no home makes the whole list fail with the home message, since every place
    // is built on it.
    FakePlatform nobody;
    auto places = browser_places(nobody);
    ASSERT_FALSE(places);
    EXPECT_EQ(places.error(), "could not determine home directory");
}

// browser_present is true for index 0 without any folder on disk. For the others it is true only
// when the profile folder can be looked at, whether it is a folder or a plain file. Worked case:
// index 1 exists but its metadata fails, so it counts as absent; index 3 was never made, so the
// result is {true, false, true, false, true}.
TEST(BrowserPlaces, PresentWhenTheProfileFolderExistsChromeAlways) {
    TempDir t;
    FakePlatform p;
    p.home = t.mkdir("home");
    t.mkdir("home/.config/microsoft-edge");
    t.write("home/.config/vivaldi", "");  // whatever stands there, as for client probes
    // The metadata error is registered for a folder created right after, so presence must fail on
    // the error, not on a missing folder.
    p.metadata_errors[t / "home/.config/chromium"] = "Permission denied (os error 13)";
    t.mkdir("home/.config/chromium");
    auto places = browser_places(p);
    ASSERT_TRUE(places) << places.error();
    std::vector<bool> present;
    for (const auto& place : *places) present.push_back(browser_present(p, place));
    EXPECT_EQ(present, (std::vector<bool>{true, false, true, false, true}));
}

}  // namespace
}  // namespace orvyne::installer
