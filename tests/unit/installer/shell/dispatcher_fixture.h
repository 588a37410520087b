// The fixture of the dispatcher tests: a fake platform over a temporary
// home and application-data folder.
#pragma once

#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.home = dir.mkdir("home");
        fake.set_env("APPDATA", dir / "roaming");
        fake.set_env("LOCALAPPDATA", dir / "local");
    }
    test::TempDir dir;
    test::FakePlatform fake;
};

}  // namespace orvyne::installer
