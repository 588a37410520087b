// Containers as the handler opens and closes them: tree nodes, their search
// records and their stripped text.
#include "service/extension/snapshot_handler.h"

namespace orvyne::service {

using namespace snapshot;

// Opens and closes containers, choosing each one's role from its parent's role and the member
// being read. An object inside the tree or a children list becomes a tree node, and one inside the
// libraries or a library's children becomes a library node; the entry for each depth on those
// stacks is reused. Any other container gets a value or skip frame. When a tree node opens, it
// reserves its record and marks the search tables. When it closes, it either finishes a tab's
// record or, if incognito, truncates all it wrote. value_done applies the meaning of members that
// need their whole value.
void SnapshotHandler::open_container(bool object) {
    // The first container is the document. Only an object is read as the message; an array root is
    // skipped with no sinks.
    if (frames_.empty()) {
        root_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
        frames_.push_back({object ? Role::root : Role::skip, object, Sinks()});
        name_sets_.resize(1);
        return;
    }
    const Role parent = top().role;
    // Only object elements are nodes; an array element of these lists falls through to the generic
    // path below.
    if (object && (parent == Role::tree || parent == Role::children)) return open_tree_node();
    if (object && (parent == Role::libraries || parent == Role::library_children)) return open_library_node();

    const Key key = top().object ? top().key : Key::other;
    const std::uint8_t searched = top().searched;
    const int parent_node = top().node;
    // value_sinks writes the comma before an array element, so libraries_begin, read after it,
    // starts at the value itself.
    Sinks s = value_sinks();
    const std::size_t libraries_begin = text(Sink::libraries).size();
    Role role = s.empty() ? Role::skip : Role::value;

    switch (parent) {
    case Role::root:
        // Only an object data member becomes Role::data. A captured member whose value is a
        // container is not falsy; its text is taken in value_done.
        if (key == Key::data) {
            data_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
            if (object) role = Role::data;
        } else if (capture_ && frames_.size() == capture_depth_) {
            capture_->falsy = false;
        }
        break;
    case Role::data:
        // The tree and libraries are read only when they are arrays. Global notes of either kind
        // go to the notes sink alone.
        if (!object && key == Key::tree) {
            role = Role::tree;
            s = Sink::view;
        } else if (!object && key == Key::libraries) {
            role = Role::libraries;
            s = Sink::libraries;
        } else if (key == Key::global_notes) {
            role = Role::value;
            s = Sink::notes;
        }
        break;
    // An array element of the tree counts as a window at once; object elements are counted in
    // open_tree_node and close_tree_node.
    case Role::tree:
        ++tree_size_;
        ++windows_;
        break;
    case Role::node: {
        TreeNode& n = tree_node(parent_node);
        switch (key) {
        case Key::children:
            // An object children member is not a list, so the view shows an empty list instead. An
            // array becomes the children list.
            if (object) {
                s = children_not_a_list(s);
            } else {
                n.has_children = true;
                role = Role::children;
            }
            break;
        // A container type makes the node no tab.
        case Key::type:
            n.is_tab = false;
            n.type_seen = true;
            break;
        // A container chrome id counts as present and not null, so the node can't be a ghost.
        case Key::chrome_id:
            n.chrome_present = true;
            n.chrome_null = false;
            break;
        // Any container value counts as incognito, so the node is removed when it closes.
        case Key::incognito: n.incognito = true; break;
        case Key::searched: {
            snapshot::SearchedValue& v = n.searched[searched];
            // A whole-shaped member given a container is bad. An each_element member given an
            // array reads its elements one by one; given an object, it is no array and yields no
            // fields.
            if (kSearchedMembers[searched].shape == SearchedMember::Shape::whole) {
                v.whole.state = Slot::State::bad;
                v.whole.text.clear();
            } else {
                v.elements.clear();
                v.array = !object;
                if (!object) role = Role::searched_elements;
            }
            break;
        }
        default: break;
        }
        break;
    }
    case Role::library_node: {
        LibraryNode& n = library_node(parent_node);
        // Only an array children member holds library nodes; a container id leaves the library
        // without a string id.
        if (key == Key::children && !object) role = Role::library_children;
        if (key == Key::type) n.is_tab = false;
        if (key == Key::id) n.library_id.reset();
        break;
    }
    case Role::searched_elements:
        // A container element of a searched list is a bad slot.
        tree_node(parent_node).searched[searched].elements.push_back({Slot::State::bad, {}});
        break;
    default: break;
    }
    Frame f{role, object, s};
    // Only these roles carry a node index; other frames keep -1.
    if (role == Role::searched_elements || role == Role::children || role == Role::library_children)
        f.node = parent_node;
    if (role == Role::searched_elements) f.searched = searched;
    f.libraries_begin = libraries_begin;
    // This object's member names will start at this index of key_starts_.
    f.keys_mark = static_cast<std::uint32_t>(key_starts_.size());
    frames_.push_back(f);
    if (name_sets_.size() < frames_.size()) name_sets_.resize(frames_.size());
    put(s, object ? '{' : '[');
}

// Reads the node's view offsets around the comma that value_sinks writes. view_start lies before
// the comma, so removing an incognito node also removes its comma. parent_nonempty lets the
// parent's comma state be restored. The record is reserved on open, so nested tabs' records follow
// their ancestors', as keep_stripped and the ghost marking need. alive_ stays false unless
// finish_record runs, so a non-tab keeps a dead record.
void SnapshotHandler::open_tree_node() {
    Frame& p = top();
    if (tree_depth_ == tree_nodes_.size()) tree_nodes_.emplace_back();
    const int index = static_cast<int>(tree_depth_++);
    TreeNode& n = tree_node(index);
    n.reset();
    n.view_start = text(Sink::view).size();
    n.parent_nonempty = p.nonempty;
    if (p.role == Role::tree) ++tree_size_;
    const Sinks s = value_sinks();
    n.view_begin = text(Sink::view).size();
    n.stripped_begin = text(Sink::stripped).size();
    n.record = records_.size();
    records_.push_back({});
    alive_.push_back(false);
    n.fields_mark = fields_.size();
    n.lowered_mark = lowered_.size();
    n.labels_mark = labels_.size();
    push_node_frame(Role::node, s, index);
}

void SnapshotHandler::open_library_node() {
    if (library_depth_ == library_nodes_.size()) library_nodes_.emplace_back();
    const int index = static_cast<int>(library_depth_++);
    LibraryNode& n = library_node(index);
    n.reset();
    const Sinks s = value_sinks();
    n.begin = text(Sink::libraries).size();
    push_node_frame(Role::library_node, s, index);
}

void SnapshotHandler::push_node_frame(Role role, Sinks sinks, int index) {
    Frame f{role, true, sinks};
    f.node = index;
    f.keys_mark = static_cast<std::uint32_t>(key_starts_.size());
    frames_.push_back(f);
    if (name_sets_.size() < frames_.size()) name_sets_.resize(frames_.size());
    put(sinks, '{');
}

void SnapshotHandler::close_container() {
    // A copy, since the frame is popped before its fields are used.
    const Frame f = frames_.back();
    if (f.role == Role::node) return close_tree_node(f);
    if (f.role == Role::library_node) return close_library_node(f);
    frames_.pop_back();
    forget_names(f);
    put(f.sinks, f.object ? '}' : ']');
    if (frames_.empty()) return;
    if (f.role == Role::tree) tree_done_ = true;
    if (f.role == Role::libraries) libraries_done_ = true;
    // The notes are done once a data member written to the notes sink closes.
    if (top().role == Role::data && f.sinks.contains(Sink::notes)) notes_done_ = true;
    // A non-object element of the libraries still becomes a library, with an empty summary and no
    // id.
    if (top().role == Role::libraries) push_library(f.libraries_begin, kEmptySummary, std::nullopt);
    value_done(f.libraries_begin, false);
}

void SnapshotHandler::value_done(std::size_t libraries_begin, bool was_null) {
    Frame& p = top();
    // Array elements have no member meaning.
    if (!p.object) return;
    if (p.role == Role::root && capture_ && frames_.size() == capture_depth_) {
        if (!capture_->is_string) capture_->text = text(Sink::capture);
        capture_ = nullptr;
    } else if (p.role == Role::node && p.key == Key::id && label_node_ == p.node) {
        tree_node(p.node).label = was_null ? "without id" : text(Sink::capture);
        label_node_ = -1;
    } else if (p.role == Role::library_node && is_library(p)) {
        LibraryNode& n = library_node(p.node);
        const Range range{libraries_begin, text(Sink::libraries).size()};
        switch (p.key) {
        case Key::id:
            n.id = range;
            break;
        case Key::title:
            n.title = range;
            break;
        case Key::description:
            n.description = was_null ? std::nullopt : std::optional<Range>(range);
            break;
        case Key::notes:
            n.notes = was_null ? std::nullopt : std::optional<Range>(range);
            break;
        default: break;
        }
    }
}

void SnapshotHandler::close_tree_node(const Frame& f) {
    TreeNode& n = tree_node(f.node);
    std::string& view = text(Sink::view);
    // Without a children list, the view gets "children":[] with a comma if the object already
    // holds a member in the view. Since put_quote writes two bytes in the view, the suffix is
    // 1+2+8+2+3 = 16 bytes, or 15 without the comma.
    if (!n.has_children) {
        const Sinks v = f.sinks & Sink::view;
        const std::size_t before = view.size();
        put(v & f.nonempty, ',');
        put_quote(v);
        put(v, "children");
        put_quote(v);
        put(v, ":[]");
        n.children_suffix = view.size() - before;
    }
    put(f.sinks, '}');
    frames_.pop_back();
    forget_names(f);
    Frame& p = top();
    // The stripped form differs when the view added children or a descendant differed.
    const bool differs = n.divergent || !n.has_children;
    // An incognito node is undone: view text from before its comma, ghosts, records and search
    // tables go back to their marks.
    if (n.incognito) {
        view.resize(n.view_start);
        p.nonempty = (p.nonempty - Sink::view) | (n.parent_nonempty & Sink::view);
        drop_ghosts_from(n.view_start);
        records_.resize(n.record);
        alive_.resize(n.record);
        fields_.resize(n.fields_mark);
        lowered_.resize(n.lowered_mark);
        labels_.resize(n.labels_mark);
    } else {
        // A tab with a null chrome id is a ghost. Its span covers any ghosts inside, and every
        // record from its own on is marked under a ghost.
        if (n.is_tab && n.chrome_present && n.chrome_null) {
            drop_ghosts_from(n.view_start);
            ghosts_.push_back(
                {static_cast<std::uint32_t>(n.view_start), static_cast<std::uint32_t>(view.size() - n.view_start)});
            for (std::size_t i = n.record; i < records_.size(); ++i) records_[i].under_ghost = true;
        }
        if (n.is_tab) finish_record(n, differs, f.sinks.contains(Sink::stripped));
    }
    if (p.role == Role::tree) {
        if (!n.incognito) ++windows_;
        keep_stripped(n);
    } else if (differs || n.incognito) {
        tree_node(p.node).divergent = true;
    }
    --tree_depth_;
}

void SnapshotHandler::finish_record(const TreeNode& n, bool differs, bool stripped_written) {
    DataSnapshot::Record& r = records_[n.record];
    alive_[n.record] = true;
    // When the stripped form differs but was never written, the record points at the view and
    // drops the children suffix instead.
    r.in_stripped = differs && stripped_written;
    r.cut = static_cast<std::uint8_t>(differs && !stripped_written ? n.children_suffix : 0);
    const std::size_t begin = r.in_stripped ? n.stripped_begin : n.view_begin;
    const std::size_t end = text(r.in_stripped ? Sink::stripped : Sink::view).size();
    r.bytes = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
    r.first_field = static_cast<std::uint32_t>(fields_.size());
    bool bad = false;
    // Bad fields hold this index into labels_ in place of a text offset; the label is pushed only
    // if some field is bad.
    const auto label = static_cast<std::uint32_t>(labels_.size());
    auto add = [&](const Slot& slot, FieldKind kind) {
        const auto offset = static_cast<std::uint32_t>(lowered_.size());
        std::uint32_t length = 0;
        if (slot.state == Slot::State::given) {
            lowered_.append(slot.text);
            length = static_cast<std::uint32_t>(slot.text.size());
        }
        const bool field_bad = slot.state == Slot::State::bad;
        bad = bad || field_bad;
        fields_.emplace_back(field_bad ? label : offset, length, kind, field_bad);
    };
    for (const SearchedMember& member : kSearchedMembers) {
        const snapshot::SearchedValue& v = n.searched[static_cast<std::size_t>(member.kind)];
        // Fields go in the order of kSearchedMembers. An each_element member that was no array
        // adds none.
        if (member.shape == SearchedMember::Shape::whole) {
            add(v.whole, member.kind);
        } else if (v.array) {
            for (const Slot& element : v.elements) add(element, member.kind);
        }
    }
    r.field_count = static_cast<std::uint32_t>(fields_.size()) - r.first_field;
    if (bad) labels_.push_back(n.label);
}

void SnapshotHandler::keep_stripped(const TreeNode& n) {
    std::string& stripped = text(Sink::stripped);
    std::size_t kept_end = 0;
    std::size_t offset = 0;
    // Records come in opening order, so a record nested in one already kept has a begin below
    // kept_end and shares its shift. Example: with stripped_ at 100 bytes, a tab at [10,50) moves
    // to 100 and a tab inside it at 20 moves to 110.
    for (std::size_t i = n.record; i < records_.size(); ++i) {
        if (!alive_[i] || !records_[i].in_stripped) continue;
        auto& span = records_[i].bytes;
        const std::size_t begin = span.offset;
        const std::size_t end = begin + span.length;
        if (begin >= kept_end) {
            offset = stripped_.size() - begin;
            stripped_.append(stripped, begin, end - begin);
            kept_end = end;
        }
        // A tab inside one kept already moves with it.
        span.offset = static_cast<std::uint32_t>(begin + offset);
    }
    // The next top-level node starts its stripped text again from zero.
    stripped.clear();
}

}  // namespace orvyne::service
