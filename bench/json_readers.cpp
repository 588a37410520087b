// How fast each JSON reader that builds for Linux and the Windows cross build
// walks a large data set: the DOM parser the service used to keep the cache
// in, Boost.JSON's event parser and RapidJSON's event reader, each with a
// handler that only counts events. Not part of the product.
//
//   orvyne-bench-json-readers <file.json> [rounds]
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>
#include <nlohmann/json.hpp>
#if ORVYNE_HAVE_RAPIDJSON
#include <rapidjson/reader.h>
#endif

#include "bench/read_file.h"

namespace {

// Event handler for basic_parser that counts each finished value, key and container start; parts
// and container ends only return true. For {"a":[1,2]} n ends at 5: the object, the key, the array
// and two integers.
struct CountingBoost {
    // The largest size_t for every limit, so the parser rejects no object, array, key or string
    // for its size.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);
    std::size_t n = 0;
    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;
    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_object_begin(ec_t&) { return ++n; }
    bool on_object_end(std::size_t, ec_t&) { return true; }
    bool on_array_begin(ec_t&) { return ++n; }
    bool on_array_end(std::size_t, ec_t&) { return true; }
    // Partial keys, strings and numbers are not counted, so a value delivered in parts still adds
    // one, at its final event.
    bool on_key_part(sv, std::size_t, ec_t&) { return true; }
    bool on_key(sv, std::size_t, ec_t&) { return ++n; }
    bool on_string_part(sv, std::size_t, ec_t&) { return true; }
    bool on_string(sv, std::size_t, ec_t&) { return ++n; }
    bool on_number_part(sv, ec_t&) { return true; }
    bool on_int64(std::int64_t, sv, ec_t&) { return ++n; }
    bool on_uint64(std::uint64_t, sv, ec_t&) { return ++n; }
    bool on_double(double, sv, ec_t&) { return ++n; }
    bool on_bool(bool, ec_t&) { return ++n; }
    bool on_null(ec_t&) { return ++n; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
};

#if ORVYNE_HAVE_RAPIDJSON
// Counts as CountingBoost does. The base class sends null, bool and any number event not
// overridden here to Default. With numbers read as text, numbers arrive at RawNumber, so
// {"a":[1,2]} also gives 5.
struct CountingRapid : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingRapid> {
    std::size_t n = 0;
    bool Default() { return ++n; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return ++n; }
    bool String(const char*, rapidjson::SizeType, bool) { return ++n; }
    bool Key(const char*, rapidjson::SizeType, bool) { return ++n; }
    bool StartObject() { return ++n; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return ++n; }
    bool EndArray(rapidjson::SizeType) { return true; }
};
#endif

// Runs f rounds times and returns the fastest run in milliseconds, timed on the steady clock; with
// no rounds it returns 1e300.
template <class F>
double best_ms(int rounds, F f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvyne-bench-json-readers <file.json> [rounds]\n";
        return 2;
    }
    const std::string text = orvyne::bench::read_file(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const double mb = text.size() / 1e6;
    auto row = [&](const char* name, double ms) {
        // Throughput comes from the file size and the best time: 50 MB read in 100 ms prints 500
        // MB/s.
        std::printf("%-58s %8.1f ms  %7.0f MB/s\n", name, ms, mb / (ms / 1000));
    };
    std::printf("JSON readers over %.1f MB (best of %d)\n", mb, rounds);

    row("nlohmann::ordered_json::parse (DOM)", best_ms(rounds, [&] {
            auto j = nlohmann::ordered_json::parse(text);
            if (j.is_null()) std::abort();
        }));
    row("Boost.JSON basic_parser (events, UTF-8 checked)", best_ms(rounds, [&] {
            boost::json::parse_options opt;
            // Nesting deeper than 512 levels makes the parser fail with ec set.
            opt.max_depth = 512;
            boost::json::basic_parser<CountingBoost> p(opt);
            boost::json::error_code ec;
            // more is false, so the text is taken as the whole document and must end in a complete
            // value within this one call.
            p.write_some(false, text.data(), text.size(), ec);
            // A parse error, or a run with no counted event, aborts the program instead of
            // printing a time.
            if (ec || p.handler().n == 0) std::abort();
        }));
#if ORVYNE_HAVE_RAPIDJSON
    row("RapidJSON Reader (events, UTF-8 checked, numbers as text)", best_ms(rounds, [&] {
            rapidjson::Reader r;
            rapidjson::StringStream s(text.c_str());
            CountingRapid h;
            // Both flags add the work the label names: UTF-8 is validated, and numbers reach
            // RawNumber as their text instead of being converted.
            constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
            if (r.Parse<flags>(s, h).IsError() || h.n == 0) std::abort();
        }));
#endif
    return 0;
}
