// How long the service takes to prepare a message's data set from its text
// (what a frame or an /update costs besides reading it), next to Boost.JSON's
// event parser alone over the same text. Not part of the product.
//
//   orvyne-bench-snapshot <message.json> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/read_file.h"
#include "service/extension/data_snapshot.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvyne-bench-snapshot <message.json> [rounds]\n";
        return 2;
    }
    const std::string text = orvyne::bench::read_file(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // The pieces a frame arrives in from a pipe.
    constexpr std::size_t kPiece = 64 * 1024;
    double best = 1e9;
    std::size_t bytes = 0;
    orvyne::service::DataSnapshot kept;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        orvyne::service::SnapshotBuilder builder(text.size());
        for (std::size_t at = 0; at < text.size(); at += kPiece) {
            if (!builder.feed(std::string_view(text).substr(at, kPiece))) {
                std::cerr << "refused\n";
                return 1;
            }
        }
        if (!builder.finish()) return 1;
        auto snapshot = builder.take();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        bytes = snapshot.byte_size();
        kept = std::move(snapshot);
    }
    std::printf("%-60s %8.1f ms %6.0f MB/s (holds %.1f MB)\n", "Prepared data set from the message (best of rounds)",
                best, text.size() / 1e6 / (best / 1000), bytes / 1e6);
    {
        // The view without ghost tabs, made on its first use (of the last snapshot).
        const auto t0 = std::chrono::steady_clock::now();
        const auto live = kept.tree_view(false);
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("%-60s %8.1f ms (%.1f MB)\n", "Tree view without ghost tabs, made on first use",
                    std::chrono::duration<double, std::milli>(t1 - t0).count(), live.size() / 1e6);
    }
    // A search as search_tabs runs it: the matching tabs found, and its
    // answer's pieces gathered (views into the snapshot, nothing copied).
    for (const char* query : {"review", "quokka", "\xC3\xA4rger"}) {
        double best_search = 1e9;
        std::size_t hits = 0, answer = 0, pieces = 0;
        std::vector<std::string_view> list;
        for (int r = 0; r < rounds * 5; ++r) {
            list.clear();
            const auto t0 = std::chrono::steady_clock::now();
            auto count = kept.search_list(query, true, [&](std::string_view bytes) { list.push_back(bytes); });
            const auto t1 = std::chrono::steady_clock::now();
            best_search = std::min(best_search, std::chrono::duration<double, std::milli>(t1 - t0).count());
            hits = count ? *count : 0;
            answer = 0;
            for (auto p : list) answer += p.size();
            pieces = list.size();
        }
        std::printf("%-60s %8.2f ms (%zu tabs in %zu pieces, %.1f MB)\n",
                    (std::string("Search \"") + query + "\" (best of rounds)").c_str(), best_search, hits, pieces,
                    answer / 1e6);
    }
    return 0;
}
