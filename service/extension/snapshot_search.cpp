// Which tabs a search finds, from the lower-cased members prepared for it.
#include <algorithm>
#include <cstring>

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
                            " of tab " + labels_[r.label] + " is not a string");
            }
            hit = std::string_view(lowered_).substr(field.offset, field.length()).find(q) != std::string_view::npos;
        }
        if (hit) hits.push_back(i);
    }
    return hits;
}

namespace {

// The bit of the pair of bytes a, b (see DataSnapshot::pair_bits).
inline unsigned pair_bit(unsigned char a, unsigned char b) {
    return static_cast<unsigned>(((std::uint32_t(a) << 8 | b) * 0x9E3779B1u) >> 25);
}

// Whether `q` lies within one of the members [first, last) of a tab in
// `text`. One run through the tab's members (they lie together) looks for
// q[anchor], the query's rarest byte; a place found counts when it lies
// within one member.
template <class Field>
bool holds(const char* text, const Field* first, const Field* last, std::string_view q, std::size_t anchor) {
    std::size_t begin = first->offset, finish = 0;
    for (const auto* f = first; f != last; ++f) {
        begin = std::min<std::size_t>(begin, f->offset);
        finish = std::max<std::size_t>(finish, f->end());
    }
    if (finish - begin < q.size()) return false;
    const char* from = text + begin + anchor;
    const char* const end = text + (finish - q.size()) + anchor + 1;  // past the last place for the anchor
    while (from < end) {
        const void* seen = std::memchr(from, q[anchor], static_cast<std::size_t>(end - from));
        if (!seen) return false;
        const char* at = static_cast<const char*>(seen) - anchor;
        from = static_cast<const char*>(seen) + 1;
        if (std::memcmp(at, q.data(), q.size()) != 0) continue;
        const std::size_t pos = static_cast<std::size_t>(at - text);
        for (const auto* f = first; f != last; ++f)
            if (f->offset <= pos && pos + q.size() <= f->end()) return true;
    }
    return false;
}

}  // namespace

const std::vector<DataSnapshot::PairBits>& DataSnapshot::pair_bits() const {
    std::call_once(index_->once, [this] {
        std::vector<PairBits> bits(order_.size(), PairBits{0, 0});
        for (std::size_t k = 0; k < order_.size(); ++k) {
            const Record& r = records_[order_[k]];
            PairBits& b = bits[k];
            for (std::uint32_t f = r.first_field; f < r.first_field + r.field_count; ++f) {
                const auto* t = reinterpret_cast<const unsigned char*>(lowered_.data()) + fields_[f].offset;
                for (std::uint32_t j = 1; j < fields_[f].length(); ++j) {
                    const unsigned bit = pair_bit(t[j - 1], t[j]);
                    b[bit >> 6] |= std::uint64_t(1) << (bit & 63);
                }
            }
        }
        index_->bits = std::move(bits);
    });
    return index_->bits;
}

// A query of two bytes or more: the tabs whose pairs of bytes include the
// query's are looked at, each member on its own. Members of an unexpected
// type (labels_ names their tabs) make the order of looking matter: then
// every member is looked at in turn.
Result<std::vector<std::uint32_t>> DataSnapshot::matching(std::string_view q, bool include_ghosts) const {
    if (q.empty() || !labels_.empty()) return matching_in_order(q, include_ghosts);
    if (q.size() == 1) return matching_by_scan(q, include_ghosts);
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < q.size(); ++i)
        if (byte_counts_[static_cast<unsigned char>(q[i])] < byte_counts_[static_cast<unsigned char>(q[anchor])])
            anchor = i;
    PairBits want{0, 0};
    for (std::size_t j = 1; j < q.size(); ++j) {
        const unsigned bit = pair_bit(static_cast<unsigned char>(q[j - 1]), static_cast<unsigned char>(q[j]));
        want[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
    const std::vector<PairBits>& bits = pair_bits();
    const char* const text = lowered_.data();
    std::vector<std::uint32_t> hits;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        if ((bits[k][0] & want[0]) != want[0] || (bits[k][1] & want[1]) != want[1]) continue;
        const std::uint32_t i = order_[k];
        const Record& r = records_[i];
        if (r.under_ghost && !include_ghosts) continue;
        if (r.field_count == 0) continue;
        const Field* const first = &fields_[r.first_field];
        if (holds(text, first, first + r.field_count, q, anchor)) hits.push_back(i);
    }
    // Members lie in the order of the tabs, but for a tab's own members that
    // follow a child of it.
    if (!std::is_sorted(hits.begin(), hits.end())) std::sort(hits.begin(), hits.end());
    return hits;
}

// Every searched member of every tab lies in lowered_, one tab's after the
// other (in the order of order_), so one pass over the whole text finds them
// all; a place found counts when it lies within one member. The pass looks
// for the query's byte with memchr, which runs through text far faster than
// any comparison.
std::vector<std::uint32_t> DataSnapshot::matching_by_scan(std::string_view q, bool include_ghosts) const {
    const std::size_t anchor = 0;
    std::vector<bool> hit(records_.size());
    const char* const text = lowered_.data();
    const std::size_t size = lowered_.size();
    auto start = [&](std::size_t k) { return fields_[records_[order_[k]].first_field].offset; };
    std::size_t k = 0;  // the tab whose members are looked at
    for (std::size_t from = anchor; from < size;) {
        const void* seen = std::memchr(text + from, q[anchor], size - from);
        if (!seen) break;
        const std::size_t near = static_cast<const char*>(seen) - text;
        from = near + 1;
        const std::size_t at = near - anchor;
        if (at + q.size() > size || std::memcmp(text + at, q.data(), q.size()) != 0) continue;
        while (k + 1 < order_.size() && start(k + 1) <= at) ++k;
        const Record& r = records_[order_[k]];
        const Field* const first = &fields_[r.first_field];
        const Field* const last = first + r.field_count;
        const bool within =
            std::any_of(first, last, [&](const Field& f) { return f.offset <= at && at + q.size() <= f.end(); });
        if (!within) continue;
        hit[order_[k]] = true;
        // One place is enough: on to the next tab's members.
        const Field& end = *(last - 1);
        from = std::max<std::size_t>(from, end.end() + anchor);
    }
    std::vector<std::uint32_t> hits;
    for (std::uint32_t i = 0; i < records_.size(); ++i)
        if (hit[i] && (include_ghosts || !records_[i].under_ghost)) hits.push_back(i);
    return hits;
}

}  // namespace orvyne::service
