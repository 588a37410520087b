#include "service/endpoint/answer_budget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvyne::service::endpoint {
namespace {

// Bytes viewed in a prepared data set count once per data set, however many
// answers view it; bytes of an answer's own count for each answer.
TEST(AnswerBudget, SharedBytesCountOncePerOwner) {
    auto tree_a = std::make_shared<std::string>(1000, 'a');
    auto tree_b = std::make_shared<std::string>(400, 'b');
    auto view = [](const std::shared_ptr<std::string>& tree, std::size_t n, std::string own = {}) {
        TextPieces t(std::move(own));
        t.append_shared(std::string_view(*tree).substr(0, n), tree);
        return t;
    };
    struct Case {
        const char* name;
        std::vector<TextPieces> answers;
        std::size_t used;
    };
    std::vector<Case> cases;
    cases.push_back({"own bytes add up", {TextPieces(std::string(10, 'x')), TextPieces(std::string(5, 'y'))}, 15});
    cases.push_back(
        {"one tree, three answers", {view(tree_a, 1000, "{"), view(tree_a, 1000, "{"), view(tree_a, 1000)}, 1002});
    cases.push_back(
        {"the largest view of a tree counts", {view(tree_a, 300), view(tree_a, 800), view(tree_a, 500)}, 800});
    cases.push_back({"two trees", {view(tree_a, 1000), view(tree_b, 400), view(tree_a, 1000)}, 1400});
    {
        TextPieces twice = view(tree_a, 600);
        twice.append_shared(std::string_view(*tree_a).substr(600, 400), tree_a);
        cases.push_back({"two runs of one tree in one answer", {std::move(twice)}, 1000});
    }
    for (auto& c : cases) {
        auto budget = std::make_shared<AnswerBudget>(1400);
        std::vector<std::shared_ptr<const void>> held;
        for (const auto& a : c.answers) held.push_back(budget->charge(a));
        EXPECT_EQ(budget->used(), c.used) << c.name;
        EXPECT_EQ(budget->has_room(), c.used < 1400) << c.name;
        held.clear();
        EXPECT_EQ(budget->used(), 0u) << c.name;
    }
}

// A tree stays charged while any answer viewing it is held.
TEST(AnswerBudget, ATreeIsReleasedWithItsLastAnswer) {
    auto tree = std::make_shared<std::string>(100, 't');
    auto budget = std::make_shared<AnswerBudget>(1000);
    TextPieces a, b;
    a.append_shared(*tree, tree);
    b.append_shared(*tree, tree);
    auto first = budget->charge(a);
    auto second = budget->charge(b);
    EXPECT_EQ(budget->used(), 100u);
    first.reset();
    EXPECT_EQ(budget->used(), 100u);
    second.reset();
    EXPECT_EQ(budget->used(), 0u);
}

// An answer is charged only when it fits: one that would take the budget past
// its limit (most often by pinning one more whole data set) is refused and
// changes nothing, while one that only views data sets already charged costs
// nothing new. A lone answer is never refused, so none is too large to send.
TEST(AnswerBudget, AnAnswerThatWouldPassTheLimitIsRefused) {
    auto set_a = std::make_shared<std::string>(600, 'a');
    auto set_b = std::make_shared<std::string>(500, 'b');
    // A view of ten bytes that keeps the whole set alive.
    auto pinning = [](const std::shared_ptr<std::string>& set) {
        TextPieces t;
        t.append_shared(std::string_view(*set).substr(0, 10), set, set->size());
        return t;
    };
    struct Case {
        const char* name;
        bool hold_set_a;  // an answer pinning set_a (600 bytes) is held first
        TextPieces answer;
        bool charged;
        std::size_t used;  // afterwards
    };
    std::vector<Case> cases;
    cases.push_back({"one more whole data set over the limit", true, pinning(set_b), false, 600});
    cases.push_back({"a data set already charged", true, pinning(set_a), true, 600});
    cases.push_back({"own bytes up to the limit", true, TextPieces(std::string(400, 'x')), true, 1000});
    cases.push_back({"own bytes one past the limit", true, TextPieces(std::string(401, 'x')), false, 600});
    {
        TextPieces both = pinning(set_a);
        both.append(pinning(set_b));
        cases.push_back({"a charged set and a new one", true, std::move(both), false, 600});
    }
    cases.push_back({"alone, larger than the whole budget", false, TextPieces(std::string(1500, 'x')), true, 1500});
    for (auto& c : cases) {
        auto budget = std::make_shared<AnswerBudget>(1000);
        std::shared_ptr<const void> first;
        if (c.hold_set_a) first = budget->charge(pinning(set_a));
        auto lease = budget->charge(c.answer);
        EXPECT_EQ(lease != nullptr, c.charged) << c.name;
        EXPECT_EQ(budget->used(), c.used) << c.name;
        lease.reset();
        first.reset();
        EXPECT_EQ(budget->used(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace orvyne::service::endpoint
