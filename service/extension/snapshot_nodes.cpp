// Containers as the handler opens and closes them: tree nodes, their search
// records and their stripped text.
#include "service/extension/snapshot_handler.h"

namespace orvyne::service {

using namespace snapshot;

void SnapshotHandler::open_container(bool object) {
    if (frames_.empty()) {
        root_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
        frames_.push_back({object ? Role::root : Role::skip, object, 0});
        name_sets_.resize(1);
        return;
    }
    const Role parent = top().role;
    if (object && (parent == Role::tree || parent == Role::children)) return open_node(false);
    if (object && (parent == Role::libraries || parent == Role::lib_children)) return open_node(true);

    const Key key = top().object ? top().key : Key::other;
    const int parent_node = top().node;
    std::uint8_t s = value_sinks();
    const std::size_t l_begin = L().size();
    Role role = s ? Role::value : Role::skip;

    switch (parent) {
    case Role::root:
        if (key == Key::data) {
            data_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
            if (object) role = Role::data;
        } else if (capture_ && frames_.size() == capture_depth_) {
            capture_->falsy = false;
        }
        break;
    case Role::data:
        if (!object && key == Key::tree) role = Role::tree, s = kA;
        else if (!object && key == Key::libraries) role = Role::libraries, s = kL;
        else if (key == Key::global_notes)
            role = Role::value, s = kG;
        break;
    case Role::tree: ++tree_size_, ++windows_; break;
    case Role::node: {
        NodeState& n = node(parent_node);
        switch (key) {
        case Key::children:
            n.has_children = true;
            if (!object) {
                role = Role::children;
            } else {
                // A children member that is no list shows as an empty list.
                n.divergent = true;
                if (!(s & kS)) start_stripped(frames_.size() - 1), s = top().member_sinks;
                put(s & kA, "[]");
                s &= static_cast<std::uint8_t>(~kA);
            }
            break;
        case Key::type: n.is_tab = false, n.type_seen = true; break;
        case Key::chrome_id: n.chrome_present = true, n.chrome_null = false; break;
        case Key::incognito: n.incognito = true; break;
        case Key::title: n.title = {Slot::bad, {}}; break;
        case Key::url: n.url = {Slot::bad, {}}; break;
        case Key::memo: n.memo = {Slot::bad, {}}; break;
        case Key::tags:
            n.tags.clear();
            n.tags_array = !object;
            if (!object) role = Role::tags;
            break;
        default: break;
        }
        break;
    }
    case Role::lib_node: {
        NodeState& n = node(parent_node);
        if (key == Key::children && !object) role = Role::lib_children;
        if (key == Key::type) n.is_tab = false;
        if (key == Key::id) n.library_id.reset();
        break;
    }
    case Role::tags: node(parent_node).tags.push_back({Slot::bad, {}}); break;
    default: break;
    }
    Frame f{role, object, s};
    f.node = role == Role::tags || role == Role::children || role == Role::lib_children ? parent_node : -1;
    f.l_begin = l_begin;
    f.keys_mark = static_cast<std::uint32_t>(key_starts_.size());
    frames_.push_back(f);
    if (name_sets_.size() < frames_.size()) name_sets_.resize(frames_.size());
    put(s, object ? '{' : '[');
}

void SnapshotHandler::open_node(bool library) {
    Frame& p = top();
    const int parent_node = p.node;  // the node whose children these are, if any
    const bool library_root = p.role == Role::libraries;
    if (node_depth_ == nodes_.size()) nodes_.emplace_back();
    const int index = static_cast<int>(node_depth_++);
    NodeState& n = node(index);
    n.reset();
    n.a_start = A().size();
    n.parent_nonempty = p.nonempty;
    if (p.role == Role::tree) ++tree_size_;
    const std::uint8_t s = value_sinks();
    n.a_begin = A().size();
    n.s_begin = S().size();
    n.l_begin = L().size();
    if (!library) {
        n.record = records_.size();
        records_.push_back({});
        alive_.push_back(false);
        n.fields_mark = fields_.size();
        n.lowered_mark = lowered_.size();
        n.labels_mark = labels_.size();
    } else {
        n.library_root = library_root ? index : node(parent_node).library_root;
    }
    Frame f{library ? Role::lib_node : Role::node, true, s};
    f.node = index;
    f.keys_mark = static_cast<std::uint32_t>(key_starts_.size());
    frames_.push_back(f);
    if (name_sets_.size() < frames_.size()) name_sets_.resize(frames_.size());
    put(s, '{');
}

void SnapshotHandler::close_container() {
    const Frame f = frames_.back();
    if (f.role == Role::node) return close_node(f);
    if (f.role == Role::lib_node) return close_library_node(f);
    frames_.pop_back();
    forget_names(f);
    put(f.sinks, f.object ? '}' : ']');
    if (frames_.empty()) return;
    if (f.role == Role::tree) tree_done_ = true;
    if (f.role == Role::libraries) libraries_done_ = true;
    if (top().role == Role::data && (f.sinks & kG)) notes_done_ = true;
    if (top().role == Role::libraries) push_library(f.l_begin, kEmptySummary, std::nullopt);
    value_done(f.l_begin, false);
}

void SnapshotHandler::value_done(std::size_t l_begin, bool was_null) {
    Frame& p = top();
    if (!p.object) return;
    if (p.role == Role::root && capture_ && frames_.size() == capture_depth_) {
        if (!capture_->is_string) capture_->text = C();
        capture_ = nullptr;
    } else if (p.role == Role::node && p.key == Key::id && label_node_ == p.node) {
        node(p.node).label = was_null ? "without id" : C();
        label_node_ = -1;
    } else if (p.role == Role::lib_node && node(p.node).library_root == p.node) {
        NodeState& n = node(p.node);
        const Range range{l_begin, L().size()};
        switch (p.key) {
        case Key::id: n.id_present = true, n.id_range = range; break;
        case Key::title: n.title_present = true, n.title_range = range; break;
        case Key::description: n.description_set = !was_null, n.description_range = range; break;
        case Key::notes: n.notes_set = !was_null, n.notes_range = range; break;
        default: break;
        }
    }
}

void SnapshotHandler::close_node(const Frame& f) {
    NodeState& n = node(f.node);
    if (!n.has_children) {
        const std::uint8_t v = f.sinks & kA;
        const std::size_t before = A().size();
        put(v & f.nonempty, ',');
        put_quote(v);
        put(v, "children");
        put_quote(v);
        put(v, ":[]");
        n.children_suffix = A().size() - before;
    }
    put(f.sinks, '}');
    frames_.pop_back();
    forget_names(f);
    Frame& p = top();
    const bool differs = n.divergent || !n.has_children;
    if (n.incognito) {
        A().resize(n.a_start);
        p.nonempty = static_cast<std::uint8_t>((p.nonempty & ~kA) | (n.parent_nonempty & kA));
        drop_ghosts_from(n.a_start);
        // What finished inside came after the node in the pre-order.
        while (!order_.empty() && order_.back() >= n.record) order_.pop_back();
        records_.resize(n.record);
        alive_.resize(n.record);
        fields_.resize(n.fields_mark);
        for (std::size_t i = n.lowered_mark; i < lowered_.size(); ++i) --byte_counts_[static_cast<unsigned char>(lowered_[i])];
        lowered_.resize(n.lowered_mark);
        labels_.resize(n.labels_mark);
    } else {
        if (n.is_tab && n.chrome_present && n.chrome_null) {
            drop_ghosts_from(n.a_start);
            ghosts_.push_back({static_cast<std::uint32_t>(n.a_start), static_cast<std::uint32_t>(A().size() - n.a_start)});
            for (std::size_t i = n.record; i < records_.size(); ++i) records_[i].under_ghost = true;
        }
        if (n.is_tab) finish_record(n, differs, (f.sinks & kS) != 0);
    }
    if (p.role == Role::tree) {
        if (!n.incognito) ++windows_;
        keep_stripped(n);
    } else if (differs || n.incognito) {
        node(p.node).divergent = true;
    }
    --node_depth_;
}

void SnapshotHandler::finish_record(const NodeState& n, bool differs, bool stripped_written) {
    DataSnapshot::Record& r = records_[n.record];
    alive_[n.record] = true;
    order_.push_back(static_cast<std::uint32_t>(n.record));
    r.in_stripped = differs && stripped_written;
    r.cut = static_cast<std::uint8_t>(differs && !stripped_written ? n.children_suffix : 0);
    const std::size_t begin = r.in_stripped ? n.s_begin : n.a_begin;
    const std::size_t end = r.in_stripped ? S().size() : A().size();
    r.bytes = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
    r.first_field = static_cast<std::uint32_t>(fields_.size());
    bool bad = false;
    auto add = [&](const Slot& slot, std::uint8_t kind) {
        DataSnapshot::Field field{{static_cast<std::uint32_t>(lowered_.size()), 0}, kind, slot.state == Slot::bad};
        if (slot.state == Slot::given) {
            lowered_.append(slot.text);
            for (const unsigned char c : slot.text) ++byte_counts_[c];
            field.text.length = static_cast<std::uint32_t>(slot.text.size());
        }
        bad = bad || field.bad;
        fields_.push_back(field);
    };
    add(n.title, 0);
    add(n.url, 1);
    add(n.memo, 2);
    if (n.tags_array)
        for (const auto& t : n.tags) add(t, 3);
    r.field_count = static_cast<std::uint32_t>(fields_.size()) - r.first_field;
    r.label = 0;
    if (bad) {
        r.label = static_cast<std::uint32_t>(labels_.size());
        labels_.push_back(n.label);
    }
}

void SnapshotHandler::keep_stripped(const NodeState& n) {
    std::size_t kept_end = 0;
    std::size_t offset = 0;
    for (std::size_t i = n.record; i < records_.size(); ++i) {
        if (!alive_[i] || !records_[i].in_stripped) continue;
        auto& span = records_[i].bytes;
        const std::size_t begin = span.offset, end = begin + span.length;
        if (begin >= kept_end) {
            offset = stripped_.size() - begin;
            stripped_.append(S(), begin, end - begin);
            kept_end = end;
        }
        // A tab inside one kept already moves with it.
        span.offset = static_cast<std::uint32_t>(begin + offset);
    }
    S().clear();
}

}  // namespace orvyne::service
