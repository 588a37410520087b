// Asks whatever listens on the service's port for its status, the way a
// person's browser check would: GET /health on 127.0.0.1, with a short
// time-out, nothing written anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvyne::installer {

struct HealthAnswer {
    enum class Kind {
        not_listening,  // the connection was refused
        no_answer,      // connected, but no whole HTTP answer in time
        foreign,        // an HTTP answer that is not the service's status object
        ours,
    };
    struct Browser {
        std::string brand;
        std::string id;
        std::int64_t data_age_ms = 0;
    };
    Kind kind = Kind::not_listening;
    std::string detail;  // not ours: what was seen ("HTTP 404", "an HTML page", ...)
    bool extension_connected = false;
    std::vector<Browser> browsers;
};

// How long a probe may take as a whole: connecting, asking and reading.
inline constexpr std::chrono::milliseconds kHealthTimeout{2000};

// GET /health on 127.0.0.1:port, Host "127.0.0.1:port" as the service
// expects, reading at most 1 MiB.
HealthAnswer probe_health(unsigned short port, std::chrono::milliseconds timeout = kHealthTimeout);

// Judges one HTTP answer: ours when it is status 200 with a JSON object whose
// "ok" is true, "extensionConnected" a boolean and "browsers" an array of
// objects with string "browserBrand" and "browserId" and a number "dataAge".
HealthAnswer judge_health_answer(int status, std::string_view content_type, std::string_view body);

}  // namespace orvyne::installer
