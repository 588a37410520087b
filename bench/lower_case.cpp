// Lower-casing speed (searching lower-cases every title and URL it looks at):
// 4 MB of tab titles and URLs, once all ASCII and once mixed with Latin,
// Greek, Cyrillic and Japanese titles. Prints MB/s, the best of several runs.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/lower_case.h"

namespace {

using Clock = std::chrono::steady_clock;

// Concatenates the samples in turn, each followed by a newline, until the text reaches size; it
// ends at most one sample and newline past it.
std::string repeat_to(const std::vector<std::string>& samples, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += samples[i % samples.size()];
        text += '\n';
    }
    return text;
}

// Lower-cases text seven times and keeps the highest rate, in millions of bytes per second; 4 MiB
// done in 2 ms gives about 2097.
double best_mb_per_s(const std::string& text) {
    double best = 0;
    std::size_t sink = 0;
    for (int run = 0; run < 7; ++run) {
        auto start = Clock::now();
        sink += orvyne::lower_case(text).size();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, text.size() / 1e6 / seconds);
    }
    // Testing the summed result sizes gives each call's output a visible use.
    if (sink == 0) std::puts("");
    return best;
}

}  // namespace

int main() {
    const std::vector<std::string> ascii = {
        "Quarterly Budget Review - Google Sheets",
        "https://docs.example.com/spreadsheets/d/1AbCdEfGhIjK/edit#gid=0",
        "GitHub - Pull Request #4711: Fix the Cache Eviction Order",
        "https://github.com/example/project/pull/4711/files",
        "How To Grow Tomatoes In A Small Garden | Garden Weekly",
    };
    std::vector<std::string> mixed = ascii;
    // The mixed set cycles through ten samples: the five ASCII ones, then five with non-ASCII
    // letters.
    mixed.insert(mixed.end(), {
        "ÄRGER IM BÜRO: Wie Man Konflikte Löst – Süddeutsche Zeitung",
        "ΟΔΗΓΟΣ ΤΑΞΙΔΙΟΥ ΣΤΗΝ ΑΘΗΝΑ ΚΑΙ ΤΙΣ ΚΥΚΛΑΔΕΣ",
        "МОСКВА — НОВОСТИ ДНЯ: ПОГОДА, ПРОБКИ, СОБЫТИЯ",
        "東京の天気予報 - ウェザーニュース",
        "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC",
    });
    // 4 MiB is 4194304 bytes, so each rate printed counts about 4.19 MB per pass.
    constexpr std::size_t kSize = 4 << 20;
    std::printf("%-58s %.0f MB/s\n", "lower_case, 4 MB of ASCII titles and URLs", best_mb_per_s(repeat_to(ascii, kSize)));
    std::printf("%-58s %.0f MB/s\n", "lower_case, 4 MB of mixed-script titles and URLs", best_mb_per_s(repeat_to(mixed, kSize)));
    return 0;
}
