/*
 * Tests of the relay, which posts a prepared tree-update body to the fixture's server on the
 * loopback port and reports each outcome as one diagnostic line. The fixture's stored snapshots
 * and log show what actually arrived. The tests cover the body format and the reporting, a queue
 * that sends one post at a time and keeps only a browser's newest waiting data, and the owner
 * check that refuses a port held by another user's program.
 */
#include "service/endpoint/relay.h"

#include <gtest/gtest.h>

#include "service/endpoint/server_fixture.h"
#include "service/extension/relay_body.h"

namespace orvyne::service::endpoint {
namespace {

// The body a relaying instance makes of a tree message with this data.
std::string relayed(const ojson* data, const std::string& id, const std::string& brand) {
    // The builder's output, checked in the first test, drops the type and moves data to the front;
    // with a null data pointer the key is left out altogether.
    ojson message = {{"type", "treeUpdate"}, {"browserId", id}, {"browserBrand", brand}};
    if (data) message["data"] = *data;
    RelayBodyBuilder builder;
    // A failing feed or finish is recorded against the calling test without stopping it, and the
    // body is still returned.
    EXPECT_TRUE(builder.feed(message.dump()));
    EXPECT_TRUE(builder.finish());
    return builder.take_body();
}

TEST(Relay, PostsTheBodyAndReports) {
    Fixture f;
    std::vector<std::string> lines;
    Relay relay(
        f.io, [&](const std::string& l) { lines.push_back(l); }, f.port);
    ojson data = {{"tree", ojson::array()}};
    relay.send(relayed(&data, "id-1", "Brave"), "id-1", "Brave");
    relay.send(relayed(nullptr, "id-2", "Edge"), "id-2", "Edge");  // no data: stored nothing, still relayed
    while (lines.size() < 2) f.io.run_one();
    EXPECT_EQ(lines, (std::vector<std::string>{"[orvyne-mcp] Relayed tree update from Brave.",
                                               "[orvyne-mcp] Relayed tree update from Edge."}));
    // Only the first message carried data, so only id-1 reached the store, though both were
    // reported as relayed.
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(std::get<0>(f.stored[0]), "id-1");

    EXPECT_EQ(relayed(&data, "a", "B"), R"({"data":{"tree":[]},"browserId":"a","browserBrand":"B"})");
    EXPECT_EQ(relayed(nullptr, "a", "B"), R"({"browserId":"a","browserBrand":"B"})");

    // Nobody listening: one error line per message, no retry.
    f.server->stop();
    lines.clear();
    relay.send(relayed(&data, "id-1", "Brave"), "id-1", "Brave");
    while (lines.empty()) f.io.run_one();
    // Running every handler already ready after the first line lets a retry or a second report
    // show up before the count is checked.
    f.io.poll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[orvyne-mcp] Relay error: ", 0), 0u) << lines[0];
}

TEST(Relay, OnePostAtATimeAndOnlyTheNewestWaitingDataSetOfABrowser) {
    Fixture f;
    std::vector<std::string> lines;
    Relay relay(
        f.io, [&](const std::string& l) { lines.push_back(l); }, f.port);
    // Sent in one go: the first is in flight while the others wait.
    const ojson v1 = {{"globalNotes", {"v1"}}}, v2 = {{"globalNotes", {"v2"}}}, w = {{"globalNotes", {"w1"}}},
                v3 = {{"globalNotes", {"v3"}}};
    relay.send(relayed(&v1, "a", "Brave"), "a", "Brave");
    relay.send(relayed(&v2, "a", "Brave"), "a", "Brave");
    relay.send(relayed(&w, "b", "Edge"), "b", "Edge");
    relay.send(relayed(&v3, "a", "Brave"), "a", "Brave");
    while (lines.size() < 3) f.io.run_one();
    f.io.poll();
    // Four sends store three sets, in the order a v1, b w1, a v3: v2 was still waiting when v3 of
    // the same browser came and was dropped, and v3 went out after w1 rather than in v2's place.
    ASSERT_EQ(f.stored.size(), 3u);
    auto seen = [&](std::size_t i) {
        return std::get<0>(f.stored[i]) + std::string(std::get<2>(f.stored[i]).global_notes());
    };
    EXPECT_EQ(seen(0), R"(a[\"v1\"])");
    EXPECT_EQ(seen(1), R"(b[\"w1\"])");
    EXPECT_EQ(seen(2), R"(a[\"v3\"])");
}

TEST(Relay, SendsNothingToAPortHeldByAnotherUser) {
    struct Case {
        SocketOwnerAnswer owner;
        std::string line;  // after the port
    };
    const Case cases[] = {
        {{SocketOwner::other_user, "uid 65534"}, " is held by another user's program; not relaying"},
        {{SocketOwner::unknown, "no such connection"},
         " is held by a program whose user could not be found (no such connection); not relaying"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Every lookup gets the same answer and is recorded in asked.
        OwnerTable table{c.owner, {}};
        std::vector<std::string> lines;
        Relay relay(
            f.io, [&](const std::string& l) { lines.push_back(l); }, f.port, table.lookup());
        ojson data = {{"tree", ojson::array()}};
        relay.send(relayed(&data, "id-1", "Brave"), "id-1", "Brave");
        while (lines.empty()) f.io.run_one();
        f.io.poll();
        EXPECT_EQ(lines, std::vector<std::string>{"[orvyne-mcp] Port " + std::to_string(f.port) + c.line});
        EXPECT_TRUE(f.stored.empty());
        EXPECT_TRUE(f.logs.empty());
        // The listener's side of the connection was asked about.
        ASSERT_EQ(table.asked.size(), 1u);
        EXPECT_EQ(table.asked[0].local.port, f.port);
        // A nonzero remote port is the relay's own end, so the question was asked about a
        // connection already made.
        EXPECT_NE(table.asked[0].remote.port, 0);
    }
}

}  // namespace
}  // namespace orvyne::service::endpoint
