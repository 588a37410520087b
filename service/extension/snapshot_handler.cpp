// The handler's results, how it writes to its sinks, and what each key
// means.
#include "service/extension/snapshot_handler.h"

#include <cstring>

#include "common/json_escape.h"
#include "common/json_unique_members.h"

namespace orvyne::service {

using namespace snapshot;

namespace {

// Left out of every stripped node.
constexpr std::array<std::string_view, 6> kInternalKeys = {"_depth",       "_parentId", "_isLastChild",
                                                           "_ancestorIds", "isEditing", "rowColorIsCustom"};

// Reads eight bytes at any alignment by copying them; the host byte order does not matter, since
// the words are only ever compared for equality.
std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
std::uint32_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the `n` bytes at `a` and `b` are the same: for the short texts of
// member names, a few word loads (the last one overlapping) instead of a
// call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    // From 8 bytes up, whole words are compared while a full word still lies before the last 8
    // bytes, and then the last 8 bytes are compared: for n = 11 the loads cover bytes 0–7 and
    // 3–10, and for n = 8 they cover only 0–7.
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i)) return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
    // For 4 to 7 bytes, two 4-byte loads overlap, e.g. bytes 0–3 and 2–5 for n = 6. Below 4, bytes
    // are compared one by one, and n = 0 counts as equal.
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A member name with a meaning, and for Key::searched its row of
// kSearchedMembers.
struct Name {
    std::string_view name;
    Key key;
    std::uint8_t row = 0;
};

// The names a node's members can have. This runs for every member of every
// node: the names of each length are chained, and a name is compared in
// full only with those of its length and first byte.
template <std::size_t N>
class NameTable {
public:
    constexpr explicit NameTable(const std::array<Name, N>& names) : names_(names) {
        first_.fill(-1);
        // Walking from the last name down makes each chain start at its lowest index and run
        // upward. The last name in a chain gets, as its next_, the -1 that first_ was filled with.
        for (std::size_t i = N; i-- > 0;) {
            const std::size_t length = names[i].name.size();
            // The tables are built in constant evaluation, so reaching either throw stops the
            // build rather than the program.
            if (length == 0 || length >= first_.size()) throw "a member name of 1 to 63 bytes";
            for (std::size_t j = 0; j < i; ++j)
                if (names[j].name == names[i].name) throw "a member name with two meanings";
            next_[i] = first_[length];
            first_[length] = static_cast<std::int8_t>(i);
        }
    }

    // The meaning of `key`, or nullptr.
    const Name* find(std::string_view key) const {
        // No name of 64 bytes or more is in any chain. An empty key finds first_[0] at -1, because
        // no name has length 0, so key.front() is never read for it.
        if (key.size() >= first_.size()) return nullptr;
        for (int i = first_[key.size()]; i >= 0; i = next_[static_cast<std::size_t>(i)]) {
            const Name& n = names_[static_cast<std::size_t>(i)];
            // The first byte is a cheap filter before the word comparison; same_bytes then
            // compares every byte, that one included.
            if (n.name.front() == key.front() && same_bytes(n.name.data(), key.data(), key.size())) return &n;
        }
        return nullptr;
    }

private:
    std::array<Name, N> names_;
    std::array<std::int8_t, 64> first_{};
    std::array<std::int8_t, N> next_{};
};

// `own`, then the internal keys, then the first `Searched` rows of
// kSearchedMembers (all of them for tree nodes, none for library nodes).
template <std::size_t Own, std::size_t Searched>
constexpr auto node_names(const std::array<Name, Own>& own) {
    // Tree nodes get 15 names (5 own, 6 internal, 4 searched) and library nodes get 12. Searched
    // names carry their kSearchedMembers index as row; the others keep row 0.
    std::array<Name, Own + kInternalKeys.size() + Searched> names{};
    std::size_t i = 0;
    for (const Name& n : own) names[i++] = n;
    for (const auto k : kInternalKeys) names[i++] = {k, Key::internal};
    for (std::size_t row = 0; row < Searched; ++row)
        names[i++] = {kSearchedMembers[row].key, Key::searched, static_cast<std::uint8_t>(row)};
    return names;
}

constexpr NameTable kTreeNodeNames(node_names<5, kSearchedMembers.size()>(std::array<Name, 5>{{
    {"id", Key::id},
    {"type", Key::type},
    {"children", Key::children},
    {"chromeId", Key::chrome_id},
    {"incognito", Key::incognito},
}}));

// Description and notes count only in the library itself, not in the nodes
// in its children.
constexpr NameTable kLibraryNodeNames(node_names<6, 0>(std::array<Name, 6>{{
    {"id", Key::id},
    {"type", Key::type},
    {"children", Key::children},
    {"title", Key::title},
    {"description", Key::description},
    {"notes", Key::notes},
}}));

}  // namespace

DataSnapshot SnapshotHandler::take() {
    DataSnapshot out;
    // The tree text and ghosts are moved out only when the tree was completed, and the library
    // text and summaries only when libraries were; a part cut short leaves its snapshot members
    // default.
    if (tree_done_) {
        out.tree_all_ = std::move(text(Sink::view));
        out.ghosts_ = std::move(ghosts_);
    }
    out.stripped_ = std::move(stripped_);
    out.lowered_ = std::move(lowered_);
    out.fields_ = std::move(fields_);
    out.labels_ = std::move(labels_);
    // Only tabs keep their records; the rest were places in the pre-order.
    std::size_t kept = 0;
    // Compacts records_ in place, keeping their order; records_[i] pairs with alive_[i] only up to
    // here.
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (alive_[i]) records_[kept++] = records_[i];
    records_.resize(kept);
    out.records_ = std::move(records_);
    // Each kept record's byte range points into the stripped text or the whole view, and the
    // commas around it are read from that text. Example: offset 10 with text[9] == ',' sets
    // comma_before. A record marked cut never gets comma_after.
    for (auto& r : out.records_) {
        const std::string& text = r.in_stripped ? out.stripped_ : out.tree_all_;
        const std::size_t end = std::size_t(r.bytes.offset) + r.bytes.length;
        r.comma_before = r.bytes.offset > 0 && r.bytes.offset <= text.size() && text[r.bytes.offset - 1] == ',';
        r.comma_after = !r.cut && end < text.size() && text[end] == ',';
    }
    if (libraries_done_) {
        out.libraries_text_ = std::move(text(Sink::libraries));
        out.libraries_ = std::move(libraries_);
        out.library_summaries_ = "[" + summaries_ + "]";
    }
    if (notes_done_) out.global_notes_ = std::move(text(Sink::notes));
    out.top_level_ = tree_done_ ? tree_size_ : 0;
    out.windows_ = tree_done_ ? windows_ : 0;
    return out;
}

// Swapping each buffer with an empty one releases its capacity, not just its contents.
void SnapshotHandler::release_reading() {
    std::string().swap(unit_.text);
    std::vector<UnitText::Level>().swap(unit_.levels);
    std::vector<TreeNode>().swap(tree_nodes_);
    std::vector<LibraryNode>().swap(library_nodes_);
    std::vector<std::unordered_set<std::string>>().swap(name_sets_);
    std::string().swap(key_names_);
    std::vector<std::uint32_t>().swap(key_starts_);
    std::vector<bool>().swap(alive_);
    for (auto& t : sinks_) std::string().swap(t);
    for (std::string* t : {&key_, &number_, &number_text_, &string_, &escaped_, &token_, &summaries_})
        std::string().swap(*t);
}

// ---- units ----

namespace {
// The roles whose direct child containers are units: a checkpoint is saved before each such
// container opens, so it can be rolled back and read again.
bool unit_parent(Role r) { return r == Role::root || r == Role::data || r == Role::tree || r == Role::libraries; }
}  // namespace

void SnapshotHandler::container_begins(bool object) {
    if (recording()) {
        record_open(object);
        if (!muted_) open_container(object);
        return;
    }
    if (replaying_ || frames_.empty() || !unit_parent(top().role)) return open_container(object);
    // Saved before open_container, so c.frames and c.parent describe the frames as they were
    // outside the unit.
    save_checkpoint();
    open_container(object);
    const Role r = top().role;
    // Data, tree and libraries containers get a checkpoint, but their text is not recorded; every
    // other unit is recorded from its opening bracket.
    if (r != Role::data && r != Role::tree && r != Role::libraries) record_open(object);
}

// When record_close ends the recording, the unit's outermost container has closed. A muted unit is
// then read again from its recorded text; otherwise that text is dropped. While a muted unit is
// still open, its inner containers were never opened as frames, so none is closed.
bool SnapshotHandler::container_ends(bool object, ec_t& ec) {
    if (recording()) {
        record_close(object);
        if (!recording()) {
            // read_again rolls the frames back to before the unit, and the replay opens and closes
            // it again, so close_container is skipped on this path.
            if (muted_) return read_again(ec);
            unit_.text.clear();
        } else if (muted_) {
            return true;
        }
    }
    close_container();
    return true;
}

// Everything a unit may change besides the sinks and frames, each with its
// place in the checkpoint: `sizes(list, count)` for what a unit only
// appends to, `values(member, saved)` for the rest. Saving and rolling back
// walk this one list, so neither can miss a member the other keeps.
template <class Sizes, class Values>
void SnapshotHandler::each_checkpointed(Sizes&& sizes, Values&& values) {
    // Any handler member a unit can change belongs in this list; one left out would keep a
    // rolled-back unit's changes.
    Checkpoint& c = checkpoint_;
    sizes(key_starts_, c.key_starts);
    sizes(key_names_, c.key_names);
    sizes(ghosts_, c.ghosts);
    sizes(records_, c.records);
    sizes(fields_, c.fields);
    sizes(lowered_, c.lowered);
    sizes(labels_, c.labels);
    sizes(stripped_, c.stripped);
    sizes(summaries_, c.summaries);
    sizes(libraries_, c.libraries);
    values(tree_depth_, c.tree_depth);
    values(library_depth_, c.library_depth);
    values(capture_, c.capture);
    values(capture_depth_, c.capture_depth);
    values(label_node_, c.label_node);
    values(tree_size_, c.tree_size);
    values(windows_, c.windows);
    values(tree_done_, c.tree_done);
    values(libraries_done_, c.libraries_done);
    values(notes_done_, c.notes_done);
    values(data_, c.data);
}

void SnapshotHandler::save_checkpoint() {
    Checkpoint& c = checkpoint_;
    for (std::size_t i = 0; i < sinks_.size(); ++i) c.sinks[i] = sinks_[i].size();
    c.frames = frames_.size();
    // top() is the parent of the unit about to open; its copy restores fields such as nonempty and
    // member_sinks on roll back.
    c.parent = top();
    each_checkpointed([](const auto& list, std::size_t& count) { count = list.size(); },
                      [](const auto& member, auto& saved) { saved = member; });
}

void SnapshotHandler::roll_back() {
    const Checkpoint& c = checkpoint_;
    // A unit only appends to what was there before it (the sinks it clears
    // are cleared again before they are read).
    for (std::size_t i = 0; i < sinks_.size(); ++i)
        if (sinks_[i].size() > c.sinks[i]) sinks_[i].resize(c.sinks[i]);
    // name_sets_ is indexed by frame depth, so the sets of frames the unit opened are emptied
    // before those depths are used again.
    for (std::size_t i = c.frames; i < name_sets_.size(); ++i) name_sets_[i].clear();
    frames_.resize(c.frames);
    // After the resize, the last frame is the unit's parent, which is restored to its saved copy.
    frames_.back() = c.parent;
    each_checkpointed([](auto& list, std::size_t count) { list.resize(count); },
                      [](auto& member, const auto& saved) { member = saved; });
    // alive_ holds one flag per record, so it is cut to the same saved count as records_.
    alive_.resize(c.records);
    // The unit may have stopped inside a string, key or number, so those partial buffers are reset
    // before the replay starts.
    in_string_ = false;
    key_.clear();
    number_.clear();
}

bool SnapshotHandler::read_again(ec_t& ec) {
    muted_ = false;
    auto unique = with_unique_members(unit_.text);
    unit_.text.clear();
    // An empty result from with_unique_members refuses the message as a syntax error. Otherwise
    // its text, not the recorded one, is what gets replayed.
    if (!unique) {
        ec = boost::json::error::syntax;
        return false;
    }
    roll_back();
    // replaying_ is set only around the replay, so container_begins neither checkpoints nor
    // records the replayed unit a second time.
    replaying_ = true;
    const bool read = replay(*unique, ec);
    replaying_ = false;
    return read;
}

void SnapshotHandler::record_key() {
    UnitText::Level& l = unit_.levels.back();
    // written marks that this level already holds a member, so every member but the first is
    // preceded by a comma.
    if (l.written) unit_.text.push_back(',');
    l.written = true;
    unit_.text.push_back('"');
    append_json_escaped(unit_.text, key_);
    unit_.text.append("\":");
}

void SnapshotHandler::record_string_part(std::string_view s) {
    // in_token makes the comma and the opening quote go in once per string, however many parts the
    // string arrives in.
    if (!unit_.in_token) {
        record_comma();
        unit_.text.push_back('"');
        unit_.in_token = true;
    }
    append_json_escaped(unit_.text, s);
}

void SnapshotHandler::put_string_body(Sinks sinks, std::string_view s) {
    // Every sink but capture holds JSON inside a JSON string, with quotes written as \" (as
    // take_key's key token shows), and is escaped for that; capture holds plain JSON. Text that
    // needs no escaping goes unchanged to all of them in one put.
    const Sinks prepared = sinks - Sink::capture;
    if (!prepared.empty()) {
        if (!needs_json_escape(s)) {
            put(prepared, s);
        } else {
            escaped_.clear();
            append_json_escaped(escaped_, s, true);
            put(prepared, escaped_);
        }
    }
    if (sinks.contains(Sink::capture)) append_json_escaped(text(Sink::capture), s, false);
}

Sinks SnapshotHandler::value_sinks() {
    Frame& f = top();
    if (f.object) return f.member_sinks;
    // The first element of a children array starts the node's stripped copy; frames_.size() - 2 is
    // the node object just under the array.
    if (f.role == Role::children && !f.sinks.contains(Sink::stripped)) start_stripped(frames_.size() - 2);
    const Sinks s = f.sinks;
    // Commas go only to sinks this array already wrote an element to. With the view alone, the
    // first element adds none and marks view nonempty; the second gets a comma in view.
    put(s & f.nonempty, ',');
    f.nonempty |= s;
    return s;
}

void SnapshotHandler::start_stripped(std::size_t node_frame) {
    Frame& nf = frames_[node_frame];
    TreeNode& n = tree_node(nf.node);
    if (n.type_seen && !n.is_tab) return;
    const std::string& view = text(Sink::view);
    n.stripped_begin = text(Sink::stripped).size();
    // The node's text already in the view, from view_begin on, is copied, so stripped starts at
    // the same point. The node frame and every frame above it then also write to stripped, with
    // nonempty copied from view so the next comma lands in both.
    text(Sink::stripped).append(view, n.view_begin, view.size() - n.view_begin);
    for (std::size_t i = node_frame; i < frames_.size(); ++i) {
        Frame& f = frames_[i];
        f.sinks |= Sink::stripped;
        if (f.nonempty.contains(Sink::view)) f.nonempty |= Sink::stripped;
    }
    nf.member_sinks |= Sink::stripped;
}

// The view gets [] in place of a children value that is no list, and the node is marked divergent.
// The value itself still reaches the other sinks, stripped among them, because the returned set
// leaves out only view.
Sinks SnapshotHandler::children_not_a_list(Sinks sinks) {
    TreeNode& n = tree_node(top().node);
    n.has_children = true;
    n.divergent = true;
    if (!sinks.contains(Sink::stripped)) {
        start_stripped(frames_.size() - 1);
        sinks = top().member_sinks;
    }
    put(sinks & Sink::view, "[]");
    return sinks - Sink::view;
}

bool SnapshotHandler::repeated_name() {
    Frame& f = top();
    const std::size_t count = key_starts_.size() - f.keys_mark;
    // Below kFewNames names, a 64-bit filter holds one bit per name, and earlier names are scanned
    // only when the bit is already set. From kFewNames on, this depth's hash set is filled once
    // with all earlier names and used instead.
    if (count >= kFewNames) {
        auto& names = name_sets_[frames_.size() - 1];
        if (count == kFewNames) {
            for (std::size_t i = f.keys_mark; i < key_starts_.size(); ++i) {
                const std::size_t end = i + 1 < key_starts_.size() ? key_starts_[i + 1] : key_names_.size();
                names.emplace(key_names_, key_starts_[i], end - key_starts_[i]);
            }
        }
        if (!names.insert(key_).second) return true;
    } else {
        const auto first = key_.empty() ? 0u : static_cast<unsigned char>(key_.front());
        const auto last = key_.empty() ? 0u : static_cast<unsigned char>(key_.back());
        // The bit comes from the length and the first and last bytes: for "id", 2·7 + 105 + 100·3
        // = 419, and 419 & 63 = 35. An empty key uses bit 0.
        const std::uint64_t bit = std::uint64_t{1} << ((key_.size() * 7 + first + last * 3) & 63);
        if (f.key_bits & bit) {
            for (std::size_t i = f.keys_mark; i < key_starts_.size(); ++i) {
                const std::size_t end = i + 1 < key_starts_.size() ? key_starts_[i + 1] : key_names_.size();
                if (std::string_view(key_names_).substr(key_starts_[i], end - key_starts_[i]) == key_) return true;
            }
        }
        f.key_bits |= bit;
    }
    // Only a name seen for the first time is stored, so from keys_mark on key_names_ holds each of
    // this object's names once.
    key_starts_.push_back(static_cast<std::uint32_t>(key_names_.size()));
    key_names_.append(key_);
    return false;
}

Key SnapshotHandler::classify(Frame& f) const {
    const std::string_view k = key_;
    switch (f.role) {
    case Role::root:
        if (k == "data") return Key::data;
        if (k == "type") return Key::msg_type;
        if (k == "browserId") return Key::browser_id;
        if (k == "browserBrand") return Key::browser_brand;
        return Key::other;
    case Role::data:
        if (k == "tree") return Key::tree;
        if (k == "libraries") return Key::libraries;
        if (k == "globalNotes") return Key::global_notes;
        return Key::other;
    case Role::node: {
        const Name* n = kTreeNodeNames.find(k);
        if (!n) return Key::other;
        // f.searched takes the row of any tree-node name; it is a kSearchedMembers row only when
        // the key is Key::searched.
        f.searched = n->row;
        return n->key;
    }
    case Role::library_node: {
        const Name* n = kLibraryNodeNames.find(k);
        if (!n) return Key::other;
        if ((n->key == Key::description || n->key == Key::notes) && !is_library(f)) return Key::other;
        return n->key;
    }
    default: return Key::other;
    }
}

void SnapshotHandler::take_key() {
    Frame& f = top();
    f.key = classify(f);
    // Internal keys get no sink, so the member, name and value alike, is left out of every output.
    const Sinks s = f.key == Key::internal ? Sinks() : f.sinks;
    f.member_sinks = s;
    // As in value_sinks, the comma goes only to sinks that already hold a member of this object.
    put(s & f.nonempty, ',');
    f.nonempty |= s;
    // The key as one token per sink: \"key\":
    if (const Sinks prepared = s - Sink::capture; !prepared.empty()) {
        token_.assign("\\\"");
        if (needs_json_escape(key_)) append_json_escaped(token_, key_, true);
        else token_.append(key_);
        token_.append("\\\":");
        put(prepared, token_);
    }
    if (s.contains(Sink::capture)) {
        std::string& capture = text(Sink::capture);
        capture.push_back('"');
        append_json_escaped(capture, key_, false);
        capture.append("\":");
    }
    switch (f.key) {
    case Key::data:
        // A new data member discards everything read from an earlier one, so only the last data
        // member counts.
        data_ = SnapshotBuilder::Kind::absent;
        reset_tree();
        reset_libraries();
        reset_notes();
        break;
    case Key::msg_type: begin_capture(type_); break;
    case Key::browser_id: begin_capture(browser_id_); break;
    case Key::browser_brand: begin_capture(browser_brand_); break;
    case Key::tree: reset_tree(); break;
    case Key::libraries: reset_libraries(); break;
    case Key::global_notes:
        // Passed on as received, whatever it is; missing or empty gives [].
        reset_notes();
        // Set after the key was written: the key goes where the object's members go, but the value
        // goes only to the notes sink.
        f.member_sinks = Sink::notes;
        break;
    case Key::id:
        if (f.role == Role::node) {
            // A tree node's id is also written, plain, to the capture sink, with label_node_
            // naming the node it labels.
            label_node_ = f.node;
            text(Sink::capture).clear();
            capture_depth_ = frames_.size();
            f.member_sinks |= Sink::capture;
        }
        break;
    default: break;
    }
}

void SnapshotHandler::begin_capture(MessageMember& m) {
    m = MessageMember{};
    m.present = true;
    capture_ = &m;
    text(Sink::capture).clear();
    // capture_depth_ keeps the frame count at which the captured member's value is read.
    capture_depth_ = frames_.size();
    top().member_sinks |= Sink::capture;
}

// Called when a tree, libraries or data member starts, so a repeated member replaces what an
// earlier one left, and the done flag is cleared until that part completes again.
void SnapshotHandler::reset_tree() {
    text(Sink::view).clear();
    ghosts_.clear();
    text(Sink::stripped).clear();
    stripped_.clear();
    records_.clear();
    alive_.clear();
    fields_.clear();
    lowered_.clear();
    labels_.clear();
    tree_size_ = 0;
    windows_ = 0;
    tree_done_ = false;
}

void SnapshotHandler::reset_libraries() {
    text(Sink::libraries).clear();
    summaries_.clear();
    libraries_.clear();
    libraries_done_ = false;
}

void SnapshotHandler::reset_notes() {
    text(Sink::notes).clear();
    notes_done_ = false;
}

}  // namespace orvyne::service
