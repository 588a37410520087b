// One budget for the answers the service has built and not yet sent: a
// client that asks and never reads, or one batch of many large searches,
// pins memory through its answers. An answer is charged when it is built and
// released when it has been sent or dropped.
//
// Bytes an answer shares with a prepared data set count once per data set:
// fifty unread answers that view the same tree cost that tree once, while
// each one that holds a copy of its own pays for it.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "common/text_pieces.h"

namespace orvyne::service::endpoint {

// Room for the answers of four large (100k tab, about 40 MiB) data sets at
// once, far more than any client that reads its answers ever has waiting.
// Besides the answers the service holds its current data set and, while an
// update is read, the update and the data set built from it (together about
// 120 MiB at 100k tabs): with this budget spent to its last byte it still
// stays well under 400 MB there.
constexpr std::size_t kAnswerBudget = 192u * 1024 * 1024;

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
public:
    explicit AnswerBudget(std::size_t limit = kAnswerBudget) : limit_(limit) {}

    // True while something may still be built. An answer is built only
    // while there is room; charge() then takes it only if it fits.
    bool has_room() const { return used_ < limit_; }
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }

    // Charges `answer` until the returned holder is let go, or gives null,
    // charging nothing, when that would take the budget past its limit (what
    // the answer adds: its own bytes, and of each data set it views the part
    // not yet charged). An answer while nothing is charged always fits, so no
    // answer is too large ever to be sent; the budget is passed only by such
    // a lone answer.
    std::shared_ptr<const void> charge(const TextPieces& answer);

private:
    class Lease;
    struct Shared {
        std::size_t leases = 0;
        std::size_t bytes = 0;  // the most any live answer views of it
    };
    void release(std::size_t own, const std::unordered_map<const void*, std::size_t>& shared);

    std::size_t limit_;
    std::size_t used_ = 0;
    std::unordered_map<const void*, Shared> shared_;
};

}  // namespace orvyne::service::endpoint
