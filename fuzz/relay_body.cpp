// A relaying instance's /update body made from a message's bytes as they
// arrive, against the body the DOM made of the same message: the same
// refusals, the same bodies byte for byte. The input's first byte picks the
// size of the pieces; the rest is the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "service/extension/reference/relay_body_dom.h"
#include "service/extension/relay_body.h"

using namespace orvyne;
using namespace orvyne::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + bytes[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    LoneSurrogateMender mender;
    RelayBodyBuilder builder(input.size());
    Result<void> read = success();
    for (std::size_t at = 0; read && at < input.size(); at += step) {
        const bool last = at + step >= input.size();
        read = builder.feed(mender.mend(input.substr(at, step), last));
    }
    if (input.empty()) read = builder.feed(mender.mend({}, true));
    if (read) read = builder.finish();

    const auto want = reference::relay_through_dom(input);
    if (want.refused != !read.ok()) __builtin_trap();
    if (want.refused) return 0;
    if (builder.tree_message() != want.body.has_value()) __builtin_trap();
    if (!want.body) return 0;
    if (builder.browser_id() != want.browserId || builder.browser_brand() != want.browserBrand) __builtin_trap();
    if (builder.take_body() != *want.body) __builtin_trap();
    return 0;
}
