// Which tabs a search finds, from the lower-cased members prepared for it.
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "service/extension/data_snapshot.h"

namespace orvyne::service {

Result<std::vector<std::uint32_t>> DataSnapshot::matching_in_order(std::string_view q, bool include_ghosts) const {
    std::vector<std::uint32_t> hits;
    for (std::uint32_t i = 0; i < records_.size(); ++i) {
        const Record& r = records_[i];
        if (r.under_ghost && !include_ghosts) continue;
        bool hit = false;
        for (std::uint32_t f = r.first_field; f < r.first_field + r.field_count && !hit; ++f) {
            const Field& field = fields_[f];
            if (field.bad()) {
                return fail("Cached data has an unexpected shape: " + std::string(searched_member(field.kind()).label) +
                            " of tab " + labels_[field.offset] + " is not a string");
            }
            hit = std::string_view(lowered_).substr(field.offset, field.length()).find(q) != std::string_view::npos;
        }
        if (hit) hits.push_back(i);
    }
    return hits;
}

namespace {

// The bit of the pair of bytes a, b (see DataSnapshot::SearchIndex).
inline unsigned pair_bit(unsigned char a, unsigned char b) {
    return static_cast<unsigned>(((std::uint32_t(a) << 8 | b) * 0x9E3779B1u) >> 25);
}

// Whether the `n` bytes at `at` lie within one of the fields [first, last):
// a query is never found across two members.
template <class Field>
bool within_one(const Field* first, const Field* last, std::size_t at, std::size_t n) {
    return std::any_of(first, last, [&](const Field& f) { return f.offset <= at && at + n <= f.end(); });
}

// Calls at(place) for each place in [from, to) where q (two bytes or more)
// lies, in order, until it returns true; returns whether one did. A tab's
// members are a few hundred bytes at most, mostly: too short for memchr's
// start-up to pay off, so 16 places at a time are tried for the query's
// first and last bytes together, and only the places where both fit are
// compared whole.
template <class At>
bool find_places(const char* from, const char* to, std::string_view q, At&& at) {
    const std::size_t n = q.size();
    if (static_cast<std::size_t>(to - from) < n) return false;
    const char* const last = to - n;  // the last place
    const char* p = from;
    auto whole = [&](const char* place) { return std::memcmp(place + 1, q.data() + 1, n - 2) == 0 && at(place); };
#if defined(__SSE2__)
    const __m128i first_byte = _mm_set1_epi8(q[0]);
    const __m128i last_byte = _mm_set1_epi8(q[n - 1]);
    // The places [block, block + 16): both loads end within [from, to).
    auto candidates = [&](const char* block) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + n - 1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_byte), _mm_cmpeq_epi8(b, last_byte))));
    };
    auto each = [&](const char* block, unsigned mask) {
        for (; mask != 0; mask &= mask - 1)
            if (whole(block + std::countr_zero(mask))) return true;
        return false;
    };
    if (last - from >= 15) {
        for (; p + 15 <= last; p += 16)
            if (each(p, candidates(p))) return true;
        // The places left: the last 16, less those already tried.
        if (p <= last) return each(last - 15, candidates(last - 15) & (~0u << (p - (last - 15))));
        return false;
    }
#endif
    for (; p <= last; ++p)
        if (p[0] == q[0] && p[n - 1] == q[n - 1] && whole(p)) return true;
    return false;
}

}  // namespace

const DataSnapshot::SearchIndex& DataSnapshot::search_index() const {
    std::call_once(index_->once, [this] {
        // A tab's members go to lowered_ when it ends, so after those of its
        // children: the order of their first fields, which is that of the
        // tabs themselves unless tabs hold tabs.
        std::vector<std::uint32_t> order(records_.size());
        std::iota(order.begin(), order.end(), 0u);
        auto earlier = [&](std::uint32_t a, std::uint32_t b) {
            return records_[a].first_field < records_[b].first_field;
        };
        if (!std::is_sorted(order.begin(), order.end(), earlier)) std::sort(order.begin(), order.end(), earlier);
        std::vector<PairBits> bits(order.size(), PairBits{0, 0});
        std::vector<SearchSpan> spans(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Record& r = records_[order[k]];
            PairBits& b = bits[k];
            SearchSpan& s = spans[k];
            s.begin = s.end = 0;
            s.record = order[k] | (r.under_ghost ? kUnderGhost : 0);
            for (std::uint32_t f = r.first_field; f < r.first_field + r.field_count; ++f) {
                const Field& field = fields_[f];
                if (f == r.first_field || field.offset < s.begin) s.begin = field.offset;
                s.end = std::max(s.end, field.end());
                const auto* t = reinterpret_cast<const unsigned char*>(lowered_.data()) + field.offset;
                for (std::uint32_t j = 1; j < field.length(); ++j) {
                    const unsigned bit = pair_bit(t[j - 1], t[j]);
                    b[bit >> 6] |= std::uint64_t(1) << (bit & 63);
                }
            }
        }
        index_->bits = std::move(bits);
        index_->spans = std::move(spans);
    });
    return *index_;
}

// A query of two bytes or more: the tabs whose pairs of bytes include the
// query's are looked at; a place found counts when it lies within one
// member. Members of an unexpected type (labels_ names their tabs) make the
// order of looking matter: then every member is looked at in turn.
Result<std::vector<std::uint32_t>> DataSnapshot::matching(std::string_view q, bool include_ghosts) const {
    if (q.empty() || !labels_.empty()) return matching_in_order(q, include_ghosts);
    if (q.size() == 1) return matching_by_scan(q, include_ghosts);
    PairBits want{0, 0};
    for (std::size_t j = 1; j < q.size(); ++j) {
        const unsigned bit = pair_bit(static_cast<unsigned char>(q[j - 1]), static_cast<unsigned char>(q[j]));
        want[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
    const SearchIndex& index = search_index();
    const char* const text = lowered_.data();
    std::vector<std::uint32_t> hits;
    for (std::size_t k = 0; k < index.bits.size(); ++k) {
        const PairBits& b = index.bits[k];
        if ((b[0] & want[0]) != want[0] || (b[1] & want[1]) != want[1]) continue;
        const SearchSpan& e = index.spans[k];
        if ((e.record & kUnderGhost) && !include_ghosts) continue;
        const std::uint32_t i = e.record & ~kUnderGhost;
        const bool found = find_places(text + e.begin, text + e.end, q, [&](const char* place) {
            const Field* const first = &fields_[records_[i].first_field];
            return within_one(first, first + records_[i].field_count, static_cast<std::size_t>(place - text), q.size());
        });
        if (found) hits.push_back(i);
    }
    // Members lie in the order of the tabs, but for a tab's own members that
    // follow a child of it.
    if (!std::is_sorted(hits.begin(), hits.end())) std::sort(hits.begin(), hits.end());
    return hits;
}

// Every searched member of every tab lies in lowered_, one tab's after the
// other (in the order of the search index), so one pass over the whole text
// finds them all; a place found counts when it lies within one member. The
// pass looks for the query's byte with memchr, which runs through text far
// faster than any comparison.
std::vector<std::uint32_t> DataSnapshot::matching_by_scan(std::string_view q, bool include_ghosts) const {
    std::vector<bool> hit(records_.size());
    const char* const text = lowered_.data();
    const std::size_t size = lowered_.size();
    const std::vector<SearchSpan>& spans = search_index().spans;
    std::size_t k = 0;  // the tab whose members are looked at
    for (std::size_t from = 0; from < size;) {
        const void* seen = std::memchr(text + from, q[0], size - from);
        if (!seen) break;
        const std::size_t at = static_cast<const char*>(seen) - text;
        from = at + 1;
        if (at + q.size() > size || std::memcmp(text + at, q.data(), q.size()) != 0) continue;
        while (k + 1 < spans.size() && spans[k + 1].begin <= at) ++k;
        const std::uint32_t i = spans[k].record & ~kUnderGhost;
        const Field* const first = &fields_[records_[i].first_field];
        if (!within_one(first, first + records_[i].field_count, at, q.size())) continue;
        hit[i] = true;
        // One place is enough: on to the next tab's members.
        from = std::max<std::size_t>(from, spans[k].end);
    }
    std::vector<std::uint32_t> hits;
    for (std::uint32_t i = 0; i < records_.size(); ++i)
        if (hit[i] && (include_ghosts || !records_[i].under_ghost)) hits.push_back(i);
    return hits;
}

}  // namespace orvyne::service
