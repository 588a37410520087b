#include "common/text_pieces.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace orvyne {
namespace {

// Pieces keep their order and bytes when lists are joined: owned pieces of
// the list appended (whose strings move, short ones held inside them) and
// views alike; sizes and the owners' bytes add up.
TEST(TextPieces, JoinedListsKeepEveryPieceInOrder) {
    auto owner = std::make_shared<const std::string>("shared bytes of a data set");
    const std::string_view shared = *owner;

    TextPieces inner("in");  // short: held inside the string object
    inner.append_shared(shared.substr(0, 6), owner);
    inner.append(std::string(100, 'x'));
    inner.append_shared(shared.substr(7), nullptr);

    TextPieces outer("[");
    outer.append(std::string(""));                                 // nothing: no piece
    for (int i = 0; i < 50; ++i) outer.append(std::to_string(i));  // grows the list past the inner one's
    outer.append(std::move(inner));
    outer.append("]");

    std::string want = "[";
    for (int i = 0; i < 50; ++i) want += std::to_string(i);
    want += "in" + std::string(shared.substr(0, 6)) + std::string(100, 'x') + std::string(shared.substr(7)) + "]";
    EXPECT_EQ(outer.flatten(), want);
    EXPECT_EQ(outer.size(), want.size());
    EXPECT_EQ(outer.count(), 1u + 50 + 4 + 1);
    std::string by_index;
    for (std::size_t i = 0; i < outer.count(); ++i) by_index += outer.piece(i);
    EXPECT_EQ(by_index, want);
    EXPECT_EQ(outer.piece(52).data(), shared.data());  // a view, not a copy
    EXPECT_EQ(outer.owned_size(), want.size() - 6);    // the view without an owner counts as own
    std::size_t viewed = 0;
    outer.for_each_owner([&](const void* o, std::size_t bytes) {
        EXPECT_EQ(o, owner.get());
        viewed += bytes;
    });
    EXPECT_EQ(viewed, 6u);

    TextPieces moved = std::move(outer);
    EXPECT_EQ(moved.flatten(), want);
}

// A view that pins its whole owner counts for what the owner holds, once,
// however many views of it an answer has; a plain view counts what it shows.
TEST(TextPieces, AnOwnerPinnedWholeCountsForAllItHolds) {
    auto data_set = std::make_shared<const std::string>(1000, 'd');
    const std::string_view bytes = *data_set;
    struct Case {
        const char* name;
        std::size_t pinned;
        std::size_t counted;
    };
    for (const Case c : {Case{"viewed only", 0, 30}, Case{"pinned whole", 1000, 1000}, Case{"pinned less", 5, 30}}) {
        SCOPED_TRACE(c.name);
        TextPieces answer("{");
        answer.append_shared(bytes.substr(0, 10), data_set, c.pinned);
        answer.append_shared(bytes.substr(10, 20), data_set, c.pinned);
        std::size_t counted = 0;
        answer.for_each_owner([&](const void*, std::size_t n) { counted += n; });
        EXPECT_EQ(counted, c.counted);
        EXPECT_EQ(answer.size(), 31u);
    }
}

}  // namespace
}  // namespace orvyne
