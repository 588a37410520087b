// The event handler that reads a message into a DataSnapshot in one pass
// (SnapshotBuilder drives it with Boost.JSON's event parser), and the state
// it keeps per open container and per open tree or library node. Internal to
// the snapshot's sources.
#pragma once

#include <array>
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

#include "service/extension/data_snapshot.h"

namespace orvyne::service {

namespace snapshot {

// The texts a value can be written to while the document is read: A the tree
// view with ghost tabs, S every tree node stripped (for the tabs whose
// stripped form differs from their view), L the stripped libraries, G the
// global notes, C a member captured as plain JSON. The view without ghost
// tabs is A less the ghosts' spans, made when it is first asked for.
enum : std::uint8_t { kA = 1, kS = 2, kL = 4, kG = 8, kC = 16 };
inline constexpr int kSinks = 5;
inline constexpr int kPlainSink = 4;

enum class Role : std::uint8_t { root, data, tree, node, children, libraries, lib_node, lib_children, tags, value, skip };

enum class Key : std::uint8_t {
    other, internal, children, type, chrome_id, incognito, title, url, memo, tags, id, description, notes,
    data, msg_type, browser_id, browser_brand, tree, libraries, global_notes
};

enum class Truth : std::uint8_t { null, falsy, truthy };

struct Frame {
    Role role;
    bool object;
    std::uint8_t sinks;         // where this container is written
    std::uint8_t nonempty = 0;  // per sink: something written inside already
    Key key = Key::other;       // objects: the member being read
    std::uint8_t member_sinks = 0;
    int node = -1;              // Node, LibNode and Tags: index into the node stack
    std::size_t l_begin = 0;    // where the container starts in L
    // Objects: the member names read so far, from key_starts_[keys_mark] on,
    // and a bit per name's hash, so that most names need no comparing.
    std::uint32_t keys_mark = 0;
    std::uint64_t key_bits = 0;
};

struct Slot {
    enum State : std::uint8_t { missing, given, bad } state = missing;
    std::string text;
};

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) in a sink

struct NodeState {
    std::size_t a_start;           // before the element's comma
    std::uint8_t parent_nonempty;
    std::size_t a_begin, s_begin, l_begin;  // the element itself
    std::size_t record, fields_mark, lowered_mark, labels_mark;
    bool is_tab, type_seen, chrome_present, chrome_null, incognito, has_children, divergent;
    std::size_t children_suffix;  // bytes of the "children":[] that the view added
    Slot title, url, memo;
    bool tags_array;
    std::vector<Slot> tags;
    std::string label;
    int library_root;
    bool id_present, title_present, description_set, notes_set;
    Range id_range, title_range, description_range, notes_range;
    std::optional<std::string> library_id;
    std::size_t tab_count;

    void reset() {
        is_tab = type_seen = chrome_present = chrome_null = incognito = has_children = divergent = false;
        children_suffix = 0;
        title = {};
        url = {};
        memo = {};
        tags_array = false;
        tags.clear();
        label = "without id";
        library_root = -1;
        id_present = title_present = description_set = notes_set = false;
        library_id.reset();
        tab_count = 0;
    }
};

inline const std::string kEmptySummary = "{\\\"description\\\":\\\"\\\",\\\"tabCount\\\":0,\\\"notes\\\":[]}";

}  // namespace snapshot

// The event handler: one pass over the document writes every prepared text.
struct SnapshotHandler {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);
    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;
    using Role = snapshot::Role;
    using Key = snapshot::Key;
    using Truth = snapshot::Truth;
    using Frame = snapshot::Frame;
    using Slot = snapshot::Slot;
    using NodeState = snapshot::NodeState;

    explicit SnapshotHandler(std::size_t size_hint) {
        sink_[0].reserve(size_hint);
    }

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
    bool on_object_begin(ec_t&) { return open_container(true), true; }
    bool on_object_end(std::size_t, ec_t&) { return close_container(), true; }
    bool on_array_begin(ec_t&) { return open_container(false), true; }
    bool on_array_end(std::size_t, ec_t&) { return close_container(), true; }
    bool on_key_part(sv s, std::size_t, ec_t&) { return key_.append(s.data(), s.size()), true; }
    bool on_key(sv s, std::size_t, ec_t& ec) {
        key_.append(s.data(), s.size());
        if (repeated_name()) {
            // The rest of this reading would write the earlier value: the
            // builder reads the document again with one member per name.
            repeated_ = true;
            ec = boost::json::error::syntax;
            return false;
        }
        take_key();
        key_.clear();
        return true;
    }
    bool on_string_part(sv s, std::size_t, ec_t&) { return string_piece({s.data(), s.size()}), true; }
    bool on_string(sv s, std::size_t, ec_t&) {
        string_piece({s.data(), s.size()});
        string_end();
        return true;
    }
    bool on_number_part(sv s, ec_t&) { return number_.append(s.data(), s.size()), true; }
    bool on_int64(std::int64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_uint64(std::uint64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_double(double, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_bool(bool b, ec_t&) { return scalar(b ? "true" : "false", b ? Truth::truthy : Truth::falsy), true; }
    bool on_null(ec_t&) { return scalar("null", Truth::null), true; }

    // ---- results ----
    SnapshotBuilder::Kind root_ = SnapshotBuilder::Kind::absent;
    SnapshotBuilder::Kind data_ = SnapshotBuilder::Kind::absent;
    MessageMember type_, browser_id_, browser_brand_;
    std::size_t tree_size_ = 0;
    // An object named a member twice; the reading stopped there.
    bool repeated_ = false;

    DataSnapshot take();

private:
    std::string sink_[snapshot::kSinks];
    std::vector<Frame> frames_;
    std::vector<NodeState> nodes_;
    std::size_t node_depth_ = 0;
    std::string key_, number_, number_text_, string_;
    std::string key_names_;                  // member names of the open objects
    std::vector<std::uint32_t> key_starts_;  // where each begins in key_names_
    // Per depth, the names of an open object with many members, where
    // comparing with each would take too long.
    std::vector<std::unordered_set<std::string>> name_sets_;
    bool in_string_ = false, want_string_ = false;
    std::size_t string_size_ = 0;
    std::uint8_t string_sinks_ = 0;
    std::size_t string_l_begin_ = 0;

    MessageMember* capture_ = nullptr;
    std::size_t capture_depth_ = 0;
    int label_node_ = -1;

    std::vector<DataSnapshot::Span> ghosts_;  // outermost ghost tabs in A, each from before its comma
    std::vector<DataSnapshot::Record> records_;
    std::vector<std::uint32_t> order_;  // finished records, as their fields go to lowered_
    std::array<std::uint32_t, 256> byte_counts_{};
    std::vector<bool> alive_;
    std::vector<DataSnapshot::Field> fields_;
    std::string lowered_;
    std::vector<std::string> labels_;
    std::string stripped_;
    std::size_t windows_ = 0;
    bool tree_done_ = false, libraries_done_ = false, notes_done_ = false;
    std::string summaries_;
    std::vector<DataSnapshot::Library> libraries_;

    std::string& A() { return sink_[0]; }
    std::string& S() { return sink_[1]; }
    std::string& L() { return sink_[2]; }
    std::string& G() { return sink_[3]; }
    std::string& C() { return sink_[4]; }
    Frame& top() { return frames_.back(); }
    NodeState& node(int i) { return nodes_[static_cast<std::size_t>(i)]; }

    // ---- writing ----
    void put(std::uint8_t sinks, char c) {
        for (int i = 0; sinks; ++i, sinks >>= 1)
            if (sinks & 1) sink_[i].push_back(c);
    }
    void put(std::uint8_t sinks, std::string_view s) {
        for (int i = 0; sinks; ++i, sinks >>= 1)
            if (sinks & 1) sink_[i].append(s);
    }
    void put_quote(std::uint8_t sinks) {
        for (int i = 0; sinks; ++i, sinks >>= 1)
            if (sinks & 1) sink_[i].append(i == snapshot::kPlainSink ? "\"" : "\\\"");
    }
    // Text is escaped once for all the prepared sinks; most needs nothing.
    void put_string_body(std::uint8_t sinks, std::string_view s);
    std::string escaped_, token_;

    // The sinks of the value starting now, after the comma before an array
    // element.
    std::uint8_t value_sinks();

    // The stripped text S is written only for what may hold a tab whose
    // stripped form differs from its view: from where a node that is (or may
    // be) a tab gets a children member that is no list, or its first child.
    // Up to there its view text is its stripped text, so S starts as a copy.
    void start_stripped(std::size_t node_frame);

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
    static Key classify(Role role, std::string_view k, bool library_root);

    void take_key();

    void begin_capture(MessageMember& m);

    void reset_tree();
    void reset_libraries();
    void reset_notes();

    // ---- containers ----
    void open_container(bool object);

    void open_node(bool library);

    void close_container();

    // After any value of an object member: the member's meaning that needs
    // the whole value.
    void value_done(std::size_t l_begin, bool was_null);

    void close_node(const Frame& f);

    // Forgets the ghost spans that start at `from` or later in A (the node
    // closing there is removed, or is a ghost itself and covers them).
    void drop_ghosts_from(std::size_t from) {
        while (!ghosts_.empty() && ghosts_.back().offset >= from) ghosts_.pop_back();
    }

    // Where the tab's stripped text lies: its view text when the two are the
    // same; that text less the children member the view added when that is
    // the only difference (S was never needed); else its text in S.
    void finish_record(const NodeState& n, bool differs, bool stripped_written);

    // After a top-level node: of the stripped text only what records point
    // to is kept, appended to what earlier nodes kept.
    void keep_stripped(const NodeState& n);

    void close_library_node(const Frame& f);

    void push_library(std::size_t begin, const std::string& summary, std::optional<std::string> id);

    // ---- scalars ----
    // Where a scalar goes; a children member that is no list shows as an
    // empty list in the views.
    std::uint8_t scalar_sinks();

    // The meaning of a finished scalar for the member or element it is.
    void scalar_meaning(Truth truth, const std::string* str, std::size_t l_begin);

    // A string member (lower-cased), a null one (empty), or another type (bad).
    static void set_slot(Slot& slot, Truth truth, const std::string* str);

    void scalar(std::string_view text, Truth truth);

    bool number_end(sv s, ec_t& ec);

    bool wants_string_value();

    void string_piece(std::string_view s);

    void string_end();
};

}  // namespace orvyne::service
