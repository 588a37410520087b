// The event handler that reads a message into a DataSnapshot in one pass
// (SnapshotBuilder drives it with Boost.JSON's event parser), and the state
// it keeps per open container and per open tree or library node. Internal to
// the snapshot's sources.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

#include "common/json_event_handler.h"
#include "service/extension/data_snapshot.h"
#include "service/extension/searched_members.h"

namespace orvyne::service {

namespace snapshot {

// The texts a value can be written to while the document is read. The view
// without ghost tabs is the view less the ghosts' spans, made when it is
// first asked for.
enum class Sink : std::uint8_t {
    view,       // the tree view with ghost tabs
    stripped,   // every tree node stripped, for the tabs whose stripped form differs from their view
    libraries,  // the stripped libraries
    notes,      // the global notes
    capture,    // a member kept as plain JSON (not prepared bytes)
};
inline constexpr std::size_t kSinkCount = 5;

// A set of sinks: where a container or value is written.
class Sinks {
public:
    constexpr Sinks() = default;
    constexpr Sinks(Sink s) : bits_(bit(s)) {}  // implicit: one sink is a set of one

    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool contains(Sink s) const { return (bits_ & bit(s)) != 0; }
    friend constexpr Sinks operator|(Sinks a, Sinks b) { return Sinks(a.bits_ | b.bits_); }
    friend constexpr Sinks operator&(Sinks a, Sinks b) { return Sinks(a.bits_ & b.bits_); }
    // The sinks of `a` that are not in `b`.
    friend constexpr Sinks operator-(Sinks a, Sinks b) { return Sinks(a.bits_ & ~b.bits_); }
    Sinks& operator|=(Sinks o) { return *this = *this | o; }
    Sinks& operator-=(Sinks o) { return *this = *this - o; }

    // Calls `f(sink)` for each sink in the set, in the order of Sink.
    template <class F>
    void each(F&& f) const {
        for (unsigned b = bits_; b != 0; b &= b - 1) f(static_cast<Sink>(std::countr_zero(b)));
    }

private:
    constexpr explicit Sinks(unsigned bits) : bits_(static_cast<std::uint8_t>(bits)) {}
    static constexpr std::uint8_t bit(Sink s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }
    std::uint8_t bits_ = 0;
};

// What the open container is, for the values inside it.
enum class Role : std::uint8_t {
    root,               // the message
    data,               // its data set
    tree,               // the data set's tree
    node,               // a node of the tree (a window, group or tab)
    children,           // a tree node's children
    libraries,          // the data set's libraries
    library_node,       // a library, or a node in its children
    library_children,   // a library node's children
    searched_elements,  // a tree node's member searched per element (SearchedMember::Shape)
    value,              // anything else written to a sink
    skip,               // anything written nowhere
};

// What a member of an object means, by the object's role and the member's name.
enum class Key : std::uint8_t {
    other,
    internal,  // left out of every stripped node
    // tree and library nodes
    children,
    type,
    id,
    // tree nodes
    chrome_id,
    incognito,
    searched,  // a row of kSearchedMembers (Frame::searched)
    // a library's own members, for its summary
    title,
    description,
    notes,
    // the message
    data,
    msg_type,
    browser_id,
    browser_brand,
    // the data set
    tree,
    libraries,
    global_notes
};

enum class Truth : std::uint8_t { null, falsy, truthy };

struct Frame {
    Role role;
    bool object;
    Sinks sinks;           // where this container is written
    Sinks nonempty = {};   // per sink: something written inside already
    Key key = Key::other;  // objects: the member being read
    Sinks member_sinks = {};
    std::uint8_t searched = 0;  // the row of kSearchedMembers, for Key::searched and Role::searched_elements
    // Tree nodes, their children and searched elements: an index into the
    // tree node stack; library nodes and their children: into the library
    // node stack.
    int node = -1;
    std::size_t libraries_begin = 0;  // where the container starts in the libraries text
    // Objects: the member names read so far, from key_starts_[keys_mark] on,
    // and a bit per name's hash, so that most names need no comparing.
    std::uint32_t keys_mark = 0;
    std::uint64_t key_bits = 0;
};

// A searched value: kept lower-cased when a string, empty when missing or
// null, else of an unexpected type.
struct Slot {
    enum class State : std::uint8_t { missing, given, bad };
    State state = State::missing;
    std::string text;

    void clear() {
        state = State::missing;
        text.clear();
    }
};

// A tree node's value of one searched member (its row's shape says which
// part is used).
struct SearchedValue {
    Slot whole;
    bool array = false;  // each_element: the value is an array, `elements` its elements
    std::vector<Slot> elements;
};

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) in a sink

// An open node of the tree (a window, group or tab), its places in the view
// and stripped texts and what its record of a tab will hold.
struct TreeNode {
    std::size_t view_start;  // before the element's comma
    Sinks parent_nonempty;
    std::size_t view_begin, stripped_begin;  // the element itself
    std::size_t record, fields_mark, lowered_mark, labels_mark;
    bool is_tab, type_seen, chrome_present, chrome_null, incognito, has_children, divergent;
    std::size_t children_suffix;  // bytes of the "children":[] that the view added
    std::array<SearchedValue, kSearchedMembers.size()> searched;
    std::string label;

    void reset() {
        is_tab = false;
        type_seen = false;
        chrome_present = false;
        chrome_null = false;
        incognito = false;
        has_children = false;
        divergent = false;
        children_suffix = 0;
        for (auto& v : searched) {
            v.whole.clear();
            v.array = false;
            v.elements.clear();
        }
        label = "without id";
    }
};

// An open node of a library: the library itself (the bottom of the library
// node stack) or a node in its children.
struct LibraryNode {
    std::size_t begin;  // in the libraries text
    bool is_tab;
    // The library's own members, for its summary: the text of each that is
    // there (description and notes: that is not null either).
    std::optional<Range> id, title, description, notes;
    std::optional<std::string> library_id;  // a string id
    std::size_t tab_count;

    void reset() {
        is_tab = false;
        id.reset();
        title.reset();
        description.reset();
        notes.reset();
        library_id.reset();
        tab_count = 0;
    }
};

inline const std::string kEmptySummary = "{\\\"description\\\":\\\"\\\",\\\"tabCount\\\":0,\\\"notes\\\":[]}";

}  // namespace snapshot

// The event handler: one pass over the document writes every prepared text.
struct SnapshotHandler : JsonEventHandlerBase {
    using Sink = snapshot::Sink;
    using Sinks = snapshot::Sinks;
    using Role = snapshot::Role;
    using Key = snapshot::Key;
    using Truth = snapshot::Truth;
    using Frame = snapshot::Frame;
    using Slot = snapshot::Slot;
    using TreeNode = snapshot::TreeNode;
    using LibraryNode = snapshot::LibraryNode;

    // The texts and tables are reserved from the document's size, as far as
    // that tells: one that grew by doubling near the end of a large document
    // would hold its old and its new copy at once, while the data set it
    // replaces is still there. Reserved pages never written stay out of the
    // process's resident memory.
    explicit SnapshotHandler(std::size_t size_hint) {
        text(Sink::view).reserve(size_hint);
        lowered_.reserve(size_hint / 4);
        fields_.reserve(size_hint / 64);
        records_.reserve(size_hint / 256);
    }

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
    bool on_object_begin(ec_t&) {
        container_begins(true);
        return true;
    }
    bool on_object_end(std::size_t, ec_t& ec) { return container_ends(true, ec); }
    bool on_array_begin(ec_t&) {
        container_begins(false);
        return true;
    }
    bool on_array_end(std::size_t, ec_t& ec) { return container_ends(false, ec); }
    bool on_key_part(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        if (recording()) record_key();
        if (!muted_ && repeated_name() && recording()) {
            // The member's place holds its last value: the unit is read
            // again, rewritten, when it closes.
            muted_ = true;
        }
        if (!muted_) take_key();
        key_.clear();
        return true;
    }
    bool on_string_part(sv s, std::size_t, ec_t&) {
        if (recording()) record_string_part({s.data(), s.size()});
        if (!muted_) string_piece({s.data(), s.size()});
        return true;
    }
    bool on_string(sv s, std::size_t, ec_t&) {
        if (recording()) {
            record_string_part({s.data(), s.size()});
            unit_.text.push_back('"');
            unit_.in_token = false;
        }
        if (muted_) return true;
        string_piece({s.data(), s.size()});
        string_end();
        return true;
    }
    bool on_number_part(sv s, ec_t&) {
        if (recording()) record_number_part({s.data(), s.size()});
        if (!muted_) number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_uint64(std::uint64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_double(double, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_bool(bool b, ec_t&) {
        if (recording()) record_literal(b ? "true" : "false");
        if (!muted_) scalar(b ? "true" : "false", b ? Truth::truthy : Truth::falsy);
        return true;
    }
    bool on_null(ec_t&) {
        if (recording()) record_literal("null");
        if (!muted_) scalar("null", Truth::null);
        return true;
    }

    // ---- results ----
    SnapshotBuilder::Kind root_ = SnapshotBuilder::Kind::absent;
    SnapshotBuilder::Kind data_ = SnapshotBuilder::Kind::absent;
    MessageMember type_, browser_id_, browser_brand_;
    std::size_t tree_size_ = 0;

    DataSnapshot take();
    // Frees what only reading needed; take() may follow.
    void release_reading();

private:
    // ---- units ----
    // A value of the message or of its data set, or an element of the tree
    // or of the libraries (the data set and those two lists excepted), is a
    // unit: while it is read its events are also kept as compact text. An
    // object inside it that names a member twice mutes the reading until the
    // unit closes; then what the unit wrote is undone and it is read again
    // from that text rewritten with one member per name
    // (common/json_unique_members.h). So no more than one unit's text is
    // kept, never the document's. The message's and the data set's own
    // members need none of this: nothing is written in their order, and a
    // later one resets what an earlier one of its name read.
    struct UnitText {
        struct Level {
            bool object;
            bool written;
        };
        std::string text;
        std::vector<Level> levels;  // open containers of the unit, outermost first
        bool in_token = false;      // inside a string or number
    };
    UnitText unit_;
    bool muted_ = false;      // a name was repeated in the open unit
    bool replaying_ = false;  // reading a unit again
    // What a unit may change, as it was before the unit opened.
    struct Checkpoint {
        std::array<std::size_t, snapshot::kSinkCount> sinks;
        std::size_t frames;
        Frame parent;
        std::size_t key_starts, key_names;
        std::size_t tree_depth, library_depth;
        MessageMember* capture;
        std::size_t capture_depth;
        int label_node;
        std::size_t ghosts, records, fields, lowered, labels, stripped, summaries, libraries;
        std::size_t tree_size, windows;
        bool tree_done, libraries_done, notes_done;
        SnapshotBuilder::Kind data;
    };
    Checkpoint checkpoint_{};

    bool recording() const { return !unit_.levels.empty(); }
    void container_begins(bool object);
    bool container_ends(bool object, ec_t& ec);
    template <class Sizes, class Values>
    void each_checkpointed(Sizes&& sizes, Values&& values);
    void save_checkpoint();
    void roll_back();
    // Reads the unit again from its text with one member per name.
    bool read_again(ec_t& ec);
    // Feeds the events of the JSON value `text` to this handler.
    bool replay(std::string_view text, ec_t& ec);

    void record_comma() {
        if (unit_.levels.empty() || unit_.levels.back().object) return;
        if (unit_.levels.back().written) unit_.text.push_back(',');
        unit_.levels.back().written = true;
    }
    void record_open(bool object) {
        record_comma();
        unit_.levels.push_back({object, false});
        unit_.text.push_back(object ? '{' : '[');
    }
    void record_close(bool object) {
        unit_.levels.pop_back();
        unit_.text.push_back(object ? '}' : ']');
    }
    void record_key();
    void record_string_part(std::string_view s);
    void record_number_part(std::string_view s) {
        if (!unit_.in_token) {
            record_comma();
            unit_.in_token = true;
        }
        unit_.text.append(s);
    }
    void record_literal(std::string_view s) {
        record_comma();
        unit_.text.append(s);
    }

    std::array<std::string, snapshot::kSinkCount> sinks_;
    std::vector<Frame> frames_;
    // The open nodes, outermost first; a depth's entry is reused by the
    // next node opened there.
    std::vector<TreeNode> tree_nodes_;
    std::size_t tree_depth_ = 0;
    std::vector<LibraryNode> library_nodes_;
    std::size_t library_depth_ = 0;
    std::string key_, number_, number_text_, string_;
    std::string key_names_;                  // member names of the open objects
    std::vector<std::uint32_t> key_starts_;  // where each begins in key_names_
    // Per depth, the names of an open object with many members, where
    // comparing with each would take too long.
    std::vector<std::unordered_set<std::string>> name_sets_;
    bool in_string_ = false;
    bool want_string_ = false;
    std::size_t string_size_ = 0;
    Sinks string_sinks_;
    std::size_t string_libraries_begin_ = 0;

    MessageMember* capture_ = nullptr;
    std::size_t capture_depth_ = 0;
    int label_node_ = -1;

    std::vector<DataSnapshot::Span> ghosts_;  // outermost ghost tabs in the view, each from before its comma
    std::vector<DataSnapshot::Record> records_;
    std::vector<bool> alive_;
    std::vector<DataSnapshot::Field> fields_;
    std::string lowered_;
    std::vector<std::string> labels_;
    std::string stripped_;
    std::size_t windows_ = 0;
    bool tree_done_ = false;
    bool libraries_done_ = false;
    bool notes_done_ = false;
    std::string summaries_;
    std::vector<DataSnapshot::Library> libraries_;

    std::string& text(Sink s) { return sinks_[static_cast<std::size_t>(s)]; }
    Frame& top() { return frames_.back(); }
    TreeNode& tree_node(int i) { return tree_nodes_[static_cast<std::size_t>(i)]; }
    LibraryNode& library_node(int i) { return library_nodes_[static_cast<std::size_t>(i)]; }
    // The library a library node belongs to: the bottom of the stack.
    LibraryNode& library() { return library_nodes_.front(); }
    static bool is_library(const Frame& f) { return f.node == 0; }

    // ---- writing ----
    void put(Sinks sinks, char c) {
        sinks.each([&](Sink s) { text(s).push_back(c); });
    }
    void put(Sinks sinks, std::string_view piece) {
        sinks.each([&](Sink s) { text(s).append(piece); });
    }
    void put_quote(Sinks sinks) {
        sinks.each([&](Sink s) { text(s).append(s == Sink::capture ? "\"" : "\\\""); });
    }
    // Text is escaped once for all the prepared sinks; most needs nothing.
    void put_string_body(Sinks sinks, std::string_view s);
    std::string escaped_, token_;

    // The sinks of the value starting now, after the comma before an array
    // element.
    Sinks value_sinks();

    // The stripped text is written only for what may hold a tab whose
    // stripped form differs from its view: from where a node that is (or may
    // be) a tab gets a children member that is no list, or its first child.
    // Up to there its view text is its stripped text, so the stripped text
    // starts as a copy.
    void start_stripped(std::size_t node_frame);

    // The value of the open node's children member, `sinks` its sinks, is no
    // list: the view shows an empty list instead, so the node's stripped
    // text is needed from here. Returns the sinks the value goes to.
    Sinks children_not_a_list(Sinks sinks);

    // ---- keys ----
    // Whether the open object named key_ before; remembers it if not.
    bool repeated_name();
    static constexpr std::size_t kFewNames = 64;
    // Forgets the names of the object closing.
    void forget_names(const Frame& f) {
        if (f.keys_mark < key_starts_.size()) {
            if (key_starts_.size() - f.keys_mark > kFewNames) name_sets_[frames_.size()].clear();
            key_names_.resize(key_starts_[f.keys_mark]);
            key_starts_.resize(f.keys_mark);
        }
    }
    // What key_ means in the open object `f`; for a searched member, its row
    // goes to f.searched.
    Key classify(Frame& f) const;

    void take_key();

    void begin_capture(MessageMember& m);

    void reset_tree();
    void reset_libraries();
    void reset_notes();

    // ---- containers ----
    void open_container(bool object);

    void open_tree_node();
    void open_library_node();
    // The frame of a node just opened, its text begun.
    void push_node_frame(Role role, Sinks sinks, int index);

    void close_container();

    // After any value of an object member: the member's meaning that needs
    // the whole value.
    void value_done(std::size_t libraries_begin, bool was_null);

    void close_tree_node(const Frame& f);

    // Forgets the ghost spans that start at `from` or later in the view (the
    // node closing there is removed, or is a ghost itself and covers them).
    void drop_ghosts_from(std::size_t from) {
        while (!ghosts_.empty() && ghosts_.back().offset >= from) ghosts_.pop_back();
    }

    // Where the tab's stripped text lies: its view text when the two are the
    // same; that text less the children member the view added when that is
    // the only difference (the stripped text was never needed); else its
    // text in the stripped sink. Its searched fields go in the order of
    // kSearchedMembers.
    void finish_record(const TreeNode& n, bool differs, bool stripped_written);

    // After a top-level node: of the stripped text only what records point
    // to is kept, appended to what earlier nodes kept.
    void keep_stripped(const TreeNode& n);

    void close_library_node(const Frame& f);

    void push_library(std::size_t begin, const std::string& summary, std::optional<std::string> id);

    // ---- scalars ----
    // Where a scalar goes.
    Sinks scalar_sinks();

    // The meaning of a finished scalar for the member or element it is.
    void scalar_meaning(Truth truth, const std::string* str, std::size_t libraries_begin);

    // A string (lower-cased), a null one when `null_is_missing` (empty), or
    // another type (bad).
    static void set_slot(Slot& slot, Truth truth, const std::string* str, bool null_is_missing);

    void scalar(std::string_view literal, Truth truth);

    bool number_end(sv s, ec_t& ec);

    bool wants_string_value();

    void string_piece(std::string_view s);

    void string_end();
};

}  // namespace orvyne::service
