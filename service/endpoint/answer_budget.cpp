/*
 * Tracks the memory held by unsent answers. charge adds up each answer's views per owner and
 * charges the answer's own bytes plus, for each owner, only the part beyond what is already
 * charged. It refuses the answer when that would pass the limit. The returned Lease keeps the
 * budget alive through shared_from_this, so the budget must be owned by a shared_ptr. When a Lease
 * is destroyed, its own bytes come back, and so do an owner's bytes once its last lease ends.
 */
#include "service/endpoint/answer_budget.h"

#include <algorithm>

namespace orvyne::service::endpoint {

class AnswerBudget::Lease {
public:
    Lease(std::shared_ptr<AnswerBudget> budget, std::size_t own, std::unordered_map<const void*, std::size_t> shared)
        : budget_(std::move(budget)), own_(own), shared_(std::move(shared)) {}
    ~Lease() { budget_->release(own_, shared_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    std::shared_ptr<AnswerBudget> budget_;
    std::size_t own_;
    std::unordered_map<const void*, std::size_t> shared_;
};

std::shared_ptr<const void> AnswerBudget::charge(const TextPieces& answer) {
    std::unordered_map<const void*, std::size_t> views;
    answer.for_each_owner([&](const void* owner, std::size_t bytes) { views[owner] += bytes; });
    const std::size_t own = answer.owned_size();
    std::size_t added = own;
    for (const auto& [owner, bytes] : views) {
        auto it = shared_.find(owner);
        const std::size_t charged = it == shared_.end() ? 0 : it->second.bytes;
        // If a tree is already charged at 10 MB and the new answer views 12 MB of it, the answer
        // adds 2 MB.
        if (bytes > charged) added += bytes - charged;
    }
    // When nothing is used, the answer is always admitted. The min keeps the subtraction from
    // wrapping after a lone oversized answer has pushed used_ past limit_.
    if (used_ > 0 && added > limit_ - std::min(used_, limit_)) return nullptr;
    used_ += added;
    for (const auto& [owner, bytes] : views) {
        auto& s = shared_[owner];
        ++s.leases;
        s.bytes = std::max(s.bytes, bytes);
    }
    return std::make_shared<Lease>(shared_from_this(), own, std::move(views));
}

void AnswerBudget::release(std::size_t own, const std::unordered_map<const void*, std::size_t>& shared) {
    used_ -= own;
    for (const auto& [owner, bytes] : shared) {
        auto it = shared_.find(owner);
        if (it == shared_.end()) continue;
        // An owner's charge stays at the most any lease viewed until its last lease ends, even
        // after the larger viewer has gone.
        if (--it->second.leases == 0) {
            used_ -= it->second.bytes;
            shared_.erase(it);
        }
    }
}

}  // namespace orvyne::service::endpoint
