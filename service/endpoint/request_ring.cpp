#include "service/endpoint/request_ring.h"

#include <chrono>
#include <cstdio>

namespace orvyne::service::endpoint {

std::string iso_timestamp(std::int64_t unix_ms) {
    using namespace std::chrono;
    sys_time<milliseconds> tp{milliseconds{unix_ms}};
    auto day = floor<days>(tp);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> hms{tp - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()), static_cast<long>(hms.subseconds().count()));
    return buf;
}

void RequestRing::add(ojson entry) {
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
}

ojson RequestRing::dump_object() const {
    ojson list = ojson::array();
    for (const auto& e : entries_) list.push_back(e);
    return ojson{{"recentRequests", std::move(list)}};
}

}  // namespace orvyne::service::endpoint
