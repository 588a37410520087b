// A browser's data set, prepared once when it is stored so that every tool
// answer is assembled by copying bytes: no tree is walked per call.
//
// "Prepared bytes" are compact JSON text as it appears inside a JSON string:
// every quote, backslash and control character already escaped, so they go
// as they are between the quotes of a tool result's "text". Compact means
// the service's one JSON style: no blanks, members in their order, non-ASCII
// characters as they are, numbers as the extension's runtime prints them
// (common/json_number.h: integer literals keep all their digits).
//
// A snapshot is immutable once built; the cache shares it, and a reader
// keeps the one it started with while a newer one replaces it. The tree view
// without ghost tabs is the one part made on first use (once, safe from any
// thread): clients rarely ask for it, and it is nearly a second copy.
//
// The views it prepares follow the tools' rules: stripping leaves out the six
// internal keys (_depth, _parentId, _isLastChild, _ancestorIds, isEditing,
// rowColorIsCustom) of every node of the tree and of the libraries, down
// through their "children" arrays; the tree view also drops incognito
// subtrees (and ghost tabs, type "tab" with chromeId null, with their
// subtrees in the live view) and gives every node a "children" list (an
// empty one where its value is no list); search records keep each tab's
// lower-cased searched members (searched_members.h) beside where its
// stripped JSON lies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "service/extension/searched_members.h"

namespace orvyne::service {

class DataSnapshot {
public:
    // An empty data set: no tree, no libraries, no notes.
    DataSnapshot();

    // The tree view as prepared bytes ("[...]"), with or without ghost tabs.
    // The bytes stay valid and unchanged as long as the snapshot.
    std::string_view tree_view(bool include_ghosts) const;

    // Prepared bytes of the stripped tabs one of whose lower-cased searched
    // members (searched_members.h) holds `lowered_query`, in pre-order,
    // handed to `emit(a, b)` one by one, each as the text a followed by b. Incognito subtrees are
    // never searched; ghost tabs and their subtrees only when
    // `include_ghosts`. Fails (with the text the tool reports) at the first
    // tab reached whose searched member has an unexpected type.
    template <class Emit>
    Result<std::size_t> search(std::string_view lowered_query, bool include_ghosts, Emit&& emit) const;

    // The same tabs as the text between the brackets of a JSON array (the
    // elements and the commas between them), handed to `piece(bytes)` in
    // pieces that are views into the snapshot's bytes (valid as long as it
    // is) or into static text: no byte is copied. Tabs that follow each
    // other in the prepared text come as one piece, and a comma goes with
    // the tab before or after it where the text has it there.
    template <class Piece>
    Result<std::size_t> search_list(std::string_view lowered_query, bool include_ghosts, Piece&& piece) const;

    // The library summaries as prepared bytes ("[...]").
    std::string_view library_summaries() const { return library_summaries_; }
    // The prepared stripped library whose "id" is the string `id` (the first
    // such), or nullopt.
    std::optional<std::string_view> library(std::string_view id) const;
    // The global notes as prepared bytes: as received whatever their type
    // ("[...]" as a rule), or "[]" when missing or a value that reads as
    // false (null, false, 0, "").
    std::string_view global_notes() const { return global_notes_; }

    // The tree's top-level elements, all of them, and those that are not
    // incognito.
    std::size_t top_level_count() const { return top_level_; }
    std::size_t window_count() const { return windows_; }
    std::size_t library_count() const { return libraries_.size(); }

    // Bytes held, for the benchmark's accounting (a view made on first use
    // not counted).
    std::size_t byte_size() const;

    // Prepares a data value (an object with "tree", "libraries" and
    // "globalNotes"; anything else gives the empty data set) already held as
    // a DOM. For callers that have one; the service builds from text.
    static DataSnapshot from_json(const nlohmann::ordered_json& data);

private:
    friend struct SnapshotHandler;
    friend class SnapshotBuilder;

    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    // One searched value of a tab: its lower-cased text in lowered_ (empty
    // for a missing or null member searched whole), or a value of an
    // unexpected type, whose offset is then the index of its tab's name in
    // labels_. A tab's fields follow the rows of kSearchedMembers:
    // one per member searched whole, one per element of a member searched
    // per element whose value is an array.
    // Eight bytes, as there is one per searched value: a field's length
    // fits in 29 bits, as no message is larger than 64 MiB (lower-casing
    // makes a text at most 1.5 times longer).
    struct Field {
        std::uint32_t offset = 0;
        std::uint32_t packed = 0;  // length << 3 | bad << 2 | kind

        Field() = default;
        Field(std::uint32_t offset, std::uint32_t length, FieldKind kind, bool bad)
            : offset(offset), packed(length << 3 | (bad ? 4u : 0u) | static_cast<std::uint32_t>(kind)) {}
        std::uint32_t length() const { return packed >> 3; }
        std::uint32_t end() const { return offset + length(); }
        FieldKind kind() const { return static_cast<FieldKind>(packed & 3); }
        bool bad() const { return (packed & 4) != 0; }
    };
    static_assert(kSearchedMembers.size() <= 4, "a field's kind takes two bits");
    struct Record {
        Span bytes;                  // stripped tab in tree_all_ or stripped_
        std::uint32_t first_field;   // fields_[first_field, first_field + field_count)
        std::uint32_t field_count;
        std::uint8_t cut;            // bytes before the closing brace that are not the tab's
        bool in_stripped : 1;        // bytes lie in stripped_ rather than tree_all_
        bool under_ghost : 1;        // a ghost tab or inside one
        // The byte before the bytes, and (when not cut) the one after them,
        // is a comma between the elements of a list; known without reading
        // the text, so a search's answer is put together from the records.
        bool comma_before : 1;
        bool comma_after : 1;
    };
    // Indices into records_ of the tabs search() gives, in order.
    Result<std::vector<std::uint32_t>> matching(std::string_view lowered_query, bool include_ghosts) const;
    // The same by looking at every searched member in turn; the failure of
    // a member of an unexpected type needs this order.
    Result<std::vector<std::uint32_t>> matching_in_order(std::string_view lowered_query, bool include_ghosts) const;
    // The same by one pass over the whole of lowered_ (a query of one byte).
    std::vector<std::uint32_t> matching_by_scan(std::string_view lowered_query, bool include_ghosts) const;

    // What a search looks at, per tab in the order its members lie in
    // lowered_, so that a tab costs one read of 16 bytes until it is likely
    // to hold the query and one of 12 more to find its members: which pairs
    // of neighbouring bytes its searched members hold (each pair as one of
    // 128 bits; a tab whose bits lack one of the query's pairs cannot hold
    // the query), and where its members lie in lowered_. Made on the first
    // search of a data set without members of an unexpected type (once,
    // safe from any thread), then kept: a data set that is never searched
    // holds none of it.
    using PairBits = std::array<std::uint64_t, 2>;
    struct SearchSpan {
        std::uint32_t begin;   // the tab's members in lowered_: [begin, end)
        std::uint32_t end;     // (begin == end for a tab without any)
        std::uint32_t record;  // index into records_, with kUnderGhost
    };
    static constexpr std::uint32_t kUnderGhost = std::uint32_t(1) << 31;
    struct SearchIndex {
        std::once_flag once;
        std::vector<PairBits> bits;
        std::vector<SearchSpan> spans;
    };
    const SearchIndex& search_index() const;

    struct Library {
        Span bytes;                  // in libraries_text_
        std::optional<std::string> id;  // when the library's id is a string
    };

    // The view without ghosts: tree_all_ less the ghost spans, with the
    // comma after a ghost that was first in its list.
    std::string without_ghosts() const;
    struct LiveView {
        std::once_flag once;
        std::string text;
    };

    std::string tree_all_;
    std::vector<Span> ghosts_;       // outermost ghost tabs in tree_all_, each from before its comma
    std::shared_ptr<LiveView> live_;  // shared by copies: the same bytes
    std::shared_ptr<SearchIndex> index_;  // shared by copies, as live_
    std::string stripped_;           // tabs whose stripped form differs from their view
    std::string lowered_;
    std::vector<Field> fields_;
    std::vector<Record> records_;      // tabs in the pre-order; their fields lie in the order they end
    std::vector<std::string> labels_;
    std::string libraries_text_;
    std::vector<Library> libraries_;
    std::string library_summaries_;
    std::string global_notes_;
    std::size_t top_level_ = 0;
    std::size_t windows_ = 0;
};

// A top-level member of a message besides "data" (type, browserId,
// browserBrand), as far as its readers need it.
struct MessageMember {
    bool present = false;
    bool falsy = true;       // absent, null, false, 0 or ""
    bool is_string = false;
    std::string text;        // a string's value, else the compact JSON text
};

// Reads a JSON document holding a data set, as events, straight into a
// DataSnapshot: no DOM. The document is a message object whose "data" member
// is the data set (other members of interest are kept as MessageMember).
// Text may come in pieces: feed() each in order, then finish(). Limits:
// nesting deeper than kMaxJsonDepth fails; text must be UTF-8.
//
// An object that names a member twice counts with its last value, at the
// place of the first (common/json_unique_members.h), for what is judged and
// what is written alike. The builder keeps no copy of the document for that:
// at most the text of the one top-level element being read (a window, a
// library, the global notes), which it reads again when such an object is
// in it.
class SnapshotBuilder {
public:
    // `size_hint`: the document's size when known, to reserve memory once.
    explicit SnapshotBuilder(std::size_t size_hint = 0);
    ~SnapshotBuilder();
    SnapshotBuilder(const SnapshotBuilder&) = delete;
    SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

    // Parses the next piece. A failure is final; its text says what was
    // wrong and where ("nesting deeper than 512 levels" for too deep).
    Result<void> feed(std::string_view text);
    // Ends the document.
    Result<void> finish();

    enum class Kind { absent, null, falsy, scalar, array, object };
    // What the document's root is, and what its "data" member is (after finish()).
    Kind root() const;
    Kind data() const;
    // The root member `name` ("type", "browserId" or "browserBrand").
    const MessageMember& member(std::string_view name) const;
    // Top-level elements of data.tree (0 when there is no such array).
    std::size_t tree_size() const;
    // Bytes fed so far.
    std::size_t fed() const { return fed_; }

    // The prepared data set (empty unless data was an object). Call once,
    // after finish(); it frees what reading needed (the members above stay).
    DataSnapshot take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t fed_ = 0;
    bool failed_ = false;
};

// Prepared bytes helpers, for assembling answers around the prepared parts.
// `s` as the prepared bytes of a JSON string (quotes included).
void append_prepared_string(std::string& out, std::string_view s);

template <class Emit>
Result<std::size_t> DataSnapshot::search(std::string_view q, bool include_ghosts, Emit&& emit) const {
    auto hits = matching(q, include_ghosts);
    if (!hits) return fail(hits.error());
    for (const std::uint32_t i : *hits) {
        const Record& r = records_[i];
        const std::string& from = r.in_stripped ? stripped_ : tree_all_;
        const auto bytes = std::string_view(from).substr(r.bytes.offset, r.bytes.length);
        if (r.cut) emit(bytes.substr(0, bytes.size() - 1 - r.cut), std::string_view("}"));
        else emit(bytes, std::string_view());
    }
    return hits->size();
}

template <class Piece>
Result<std::size_t> DataSnapshot::search_list(std::string_view q, bool include_ghosts, Piece&& piece) const {
    auto hits = matching(q, include_ghosts);
    if (!hits) return fail(hits.error());
    // The bytes [run_begin, run_end) of one text, not handed on yet.
    const std::string* run = nullptr;
    std::size_t run_begin = 0, run_end = 0;
    bool run_comma_after = false;
    auto flush = [&] {
        if (run) piece(std::string_view(*run).substr(run_begin, run_end - run_begin));
        run = nullptr;
    };
    bool first = true;
    for (const std::uint32_t i : *hits) {
        const Record& r = records_[i];
        const std::string& text = r.in_stripped ? stripped_ : tree_all_;
        std::size_t begin = r.bytes.offset;
        // A cut tab's text ends in the children member its view added.
        const std::size_t end = begin + r.bytes.length - (r.cut ? 1u + r.cut : 0u);
        if (!first && run == &text && run_end + 1 == begin && r.comma_before) {
            run_end = end;  // the next element of the same list
        } else {
            if (!first) {
                if (r.comma_before)
                    --begin;
                else if (run && run_comma_after)
                    ++run_end;
                else {
                    flush();
                    piece(std::string_view(","));
                }
            }
            flush();
            run = &text;
            run_begin = begin;
        }
        run_end = end;
        run_comma_after = r.comma_after;
        if (r.cut) {
            flush();
            piece(std::string_view("}"));
        }
        first = false;
    }
    flush();
    return hits->size();
}

}  // namespace orvyne::service
