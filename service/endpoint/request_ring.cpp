#include "service/endpoint/request_ring.h"


namespace orvyne::service::endpoint {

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
