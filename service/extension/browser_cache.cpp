/*
 * Keeps the latest data set per browser id. entries_ holds shared, immutable entries in
 * first-store order, and index_ maps an id to its slot, so a replacement swaps the slot's pointer
 * and find is one hash lookup. browser_identity reads the sender from a parsed message or from a
 * streaming builder.
 */
#include "service/extension/browser_cache.h"

#include "common/json_text.h"
#include "platform/process.h"

namespace orvyne::service {

namespace {

constexpr std::string_view kUnknownId = "unknown";
constexpr std::string_view kUnknownBrand = "Unknown";

using orvyne::text_or;

std::string text_or(const MessageMember& m, std::string_view fallback) {
    // A member that is absent or falsy gives the fallback; otherwise its text is kept.
    return !m.present || m.falsy ? std::string(fallback) : m.text;
}

}  // namespace

BrowserIdentity browser_identity(const ojson& message) {
    return {text_or(message, "browserId", kUnknownId), text_or(message, "browserBrand", kUnknownBrand)};
}

BrowserIdentity browser_identity(const SnapshotBuilder& message) {
    return {text_or(message.member("browserId"), kUnknownId), text_or(message.member("browserBrand"), kUnknownBrand)};
}

std::shared_ptr<const BrowserCacheEntry> BrowserCache::store(BrowserCacheEntry entry) {
    // A data set is large: the pages it held go back to the system when its
    // last reader lets it go, not only when the heap needs them again.
    std::shared_ptr<const BrowserCacheEntry> shared(new BrowserCacheEntry(std::move(entry)),
                                                    [](const BrowserCacheEntry* e) {
                                                        delete e;
                                                        return_free_memory();
                                                    });
    auto it = index_.find(shared->browserId);
    if (it != index_.end()) {
        // The new entry takes the old slot, which keeps cache order, and the old one is handed
        // back for the caller to release.
        std::swap(entries_[it->second], shared);
        return shared;
    }
    // The slot is the entry's position before the push.
    index_.emplace(shared->browserId, entries_.size());
    entries_.push_back(std::move(shared));
    return nullptr;
}

std::shared_ptr<const BrowserCacheEntry> BrowserCache::find(const std::string& browserId) const {
    auto it = index_.find(browserId);
    return it == index_.end() ? nullptr : entries_[it->second];
}

}  // namespace orvyne::service
