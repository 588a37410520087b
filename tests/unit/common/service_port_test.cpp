/*
 * Tests configured_port, which reads ORVYNE_MCP_PORT from the platform and accepts only a plain
 * decimal number from 1 to 65535; everything else, including an unset value or a value that is not
 * valid Unicode, gives the default 37421.
 */
#include "common/service_port.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace orvyne {
namespace {

TEST(ConfiguredPort, OnlyAWholePortNumberReplacesTheDefault) {
    struct Case {
        std::optional<std::string> value;  // nullopt: unset
        unsigned short want;
    } cases[] = {
        {std::nullopt, 37421}, {"", 37421},      {"8080", 8080},         {"65535", 65535}, {"1", 1},
        {"0", 37421},          {"65536", 37421}, {"-1", 37421},          {"80x", 37421},   {" 80", 37421},
        {"80 ", 37421},        {"0x50", 37421},  {"99999999999", 37421},
    };
    for (const auto& c : cases) {
        test::FakePlatform p;
        // For a nullopt case no variable is set at all, which differs from setting an empty one.
        if (c.value) p.set_env("ORVYNE_MCP_PORT", *c.value);
        EXPECT_EQ(configured_port(p), c.want) << (c.value ? *c.value : "(unset)");
    }
    test::FakePlatform garbled;
    // The variable is set, but its value cannot be read as text; the default still applies.
    garbled.environment["ORVYNE_MCP_PORT"] = EnvValue{EnvState::not_unicode, {}};
    EXPECT_EQ(configured_port(garbled), 37421);
}

}  // namespace
}  // namespace orvyne
