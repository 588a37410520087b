#include "service/extension/browser_cache.h"

namespace orvyne::service {

std::shared_ptr<const BrowserCacheEntry> BrowserCache::store(BrowserCacheEntry entry) {
    auto shared = std::make_shared<const BrowserCacheEntry>(std::move(entry));
    auto it = index_.find(shared->browserId);
    if (it != index_.end()) {
        std::swap(entries_[it->second], shared);
        return shared;
    }
    index_.emplace(shared->browserId, entries_.size());
    entries_.push_back(std::move(shared));
    return nullptr;
}

std::shared_ptr<const BrowserCacheEntry> BrowserCache::find(const std::string& browserId) const {
    auto it = index_.find(browserId);
    return it == index_.end() ? nullptr : entries_[it->second];
}

}  // namespace orvyne::service
