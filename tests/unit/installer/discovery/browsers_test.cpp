/*
 * Checks the browser table: five rows with Chrome first, only Chrome marked always, and each row
 * naming a config folder, a user-data path ending in "User Data" and a registry key of the form
 * Software\...\NativeMessagingHosts.
 */
#include "installer/discovery/browsers.h"

#include <gtest/gtest.h>

namespace orvyne::installer {
namespace {

TEST(BrowserTable, ChromeFirstAndAlwaysEveryRowComplete) {
    const auto& rows = browser_table();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "Chrome");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        // always is true for Chrome and false for every other row.
        EXPECT_EQ(row.always, row.name == "Chrome");
        EXPECT_FALSE(row.config_folder.empty());
        EXPECT_EQ(row.user_data_folder.back(), "User Data");
        EXPECT_TRUE(row.registry_key.starts_with("Software\\")) << row.registry_key;
        EXPECT_TRUE(row.registry_key.ends_with("\\NativeMessagingHosts")) << row.registry_key;
    }
}

}  // namespace
}  // namespace orvyne::installer
