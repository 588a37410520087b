// The latest data set of every connected browser install, in memory only.
//
// Entries keep the order in which each browserId was first stored; storing a
// known browserId replaces the entry's content in place. Nothing is removed
// while the process runs. Owned by the service's one event loop: no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/extension/data_snapshot.h"

namespace orvyne::service {

// Tree nodes pass through unchanged, so their member order is kept.
using ojson = nlohmann::ordered_json;

struct BrowserCacheEntry {
    DataSnapshot data;                   // tree, libraries and globalNotes, prepared
    std::int64_t updatedAt = 0;          // ms since the Unix epoch, service clock
    std::string browserId;               // defaults already applied
    std::string browserBrand;
};

// Who sent a tree message: its browserId and browserBrand under the
// missing-or-empty rule. Absent, null, false, 0 and "" give "unknown" and
// "Unknown"; other strings are kept; other values become their compact JSON
// text. Both readers of tree messages (frames and /update) apply it.
struct BrowserIdentity {
    std::string browserId;
    std::string browserBrand;
};
BrowserIdentity browser_identity(const ojson& message);
BrowserIdentity browser_identity(const SnapshotBuilder& message);

class BrowserCache {
public:
    // Stores or replaces the entry under entry.browserId. Gives back the
    // entry it replaced (nullptr for a new id), so the caller chooses when
    // a large data set is let go.
    std::shared_ptr<const BrowserCacheEntry> store(BrowserCacheEntry entry);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Entries in cache order.
    const std::vector<std::shared_ptr<const BrowserCacheEntry>>& entries() const { return entries_; }

    // nullptr when the id is not cached.
    std::shared_ptr<const BrowserCacheEntry> find(const std::string& browserId) const;

private:
    // Entries are shared and immutable once stored, so a reader that holds
    // one keeps a whole, consistent data set even if a newer one replaces it.
    std::vector<std::shared_ptr<const BrowserCacheEntry>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace orvyne::service
