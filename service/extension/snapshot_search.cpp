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
            if (field.bad) {
                return fail("Cached data has an unexpected shape: " + std::string(searched_member(field.kind).label) +
                            " of tab " + labels_[r.label] + " is not a string");
            }
            hit = std::string_view(lowered_).substr(field.text.offset, field.text.length).find(q) !=
                  std::string_view::npos;
        }
        if (hit) hits.push_back(i);
    }
    return hits;
}

// Every searched member of every tab lies in lowered_, one tab's after the
// other (in the order of order_), so one pass over the whole text finds them
// all; a place found counts when it lies within one member. The pass looks
// for the query's rarest byte (memchr runs through text far faster than any
// comparison) and compares the query around each one found. Members of an
// unexpected type (labels_ names their tabs) make the order of looking
// matter: then every member is looked at in turn.
Result<std::vector<std::uint32_t>> DataSnapshot::matching(std::string_view q, bool include_ghosts) const {
    if (q.empty() || !labels_.empty()) return matching_in_order(q, include_ghosts);
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < q.size(); ++i)
        if (byte_counts_[static_cast<unsigned char>(q[i])] < byte_counts_[static_cast<unsigned char>(q[anchor])])
            anchor = i;
    std::vector<bool> hit(records_.size());
    const char* const text = lowered_.data();
    const std::size_t size = lowered_.size();
    auto start = [&](std::size_t k) { return fields_[records_[order_[k]].first_field].text.offset; };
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
        const bool within = std::any_of(first, last, [&](const Field& f) {
            return f.text.offset <= at && at + q.size() <= f.text.offset + f.text.length;
        });
        if (!within) continue;
        hit[order_[k]] = true;
        // One place is enough: on to the next tab's members.
        const Field& end = *(last - 1);
        from = std::max<std::size_t>(from, end.text.offset + end.text.length + anchor);
    }
    std::vector<std::uint32_t> hits;
    for (std::uint32_t i = 0; i < records_.size(); ++i)
        if (hit[i] && (include_ghosts || !records_[i].under_ghost)) hits.push_back(i);
    return hits;
}

}  // namespace orvyne::service
