// The fixture of the configuration writer tests: a fake platform over a
// temporary home and application-data folder, and the entry most clients get.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/install/config_writers.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {

// home = <tmp>/home, roaming = <tmp>/roaming, local = <tmp>/local.
class ConfigWriters : public ::testing::Test {
protected:
    test::TempDir t;
    test::FakePlatform p;
    std::string home = t.mkdir("home");
    std::string roaming = t / "roaming";

    void SetUp() override {
        p.home = home;
        p.set_env("APPDATA", roaming);
        p.set_env("LOCALAPPDATA", t / "local");
    }
    Result<std::vector<std::string>> write(std::string_view id) { return write_client_config(p, id, home, roaming); }
    std::string service_exe() const { return roaming + "/Orvyne/orvyne-mcp-service"; }
    std::vector<std::string> all_files() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(t.path()))
            if (!e.is_directory()) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline const std::string kUrlOnly = R"({
  "mcpServers": {
    "orvyne": {
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)";

}  // namespace orvyne::installer
