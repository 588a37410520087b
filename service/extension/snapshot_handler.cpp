// The handler's results, how it writes to its sinks, and what each key
// means.
#include "service/extension/snapshot_handler.h"

#include "common/json_escape.h"

namespace orvyne::service {

using namespace snapshot;

namespace {

constexpr std::array<std::string_view, 6> kInternalKeys = {"_depth",       "_parentId", "_isLastChild",
                                                           "_ancestorIds", "isEditing", "rowColorIsCustom"};

bool is_internal(std::string_view key) {
    for (auto k : kInternalKeys)
        if (k == key) return true;
    return false;
}

}  // namespace

DataSnapshot SnapshotHandler::take() {
    DataSnapshot out;
    if (tree_done_) {
        out.tree_all_ = std::move(A());
        out.ghosts_ = std::move(ghosts_);
    }
    out.stripped_ = std::move(stripped_);
    out.lowered_ = std::move(lowered_);
    out.fields_ = std::move(fields_);
    out.labels_ = std::move(labels_);
    // Only tabs keep their records; the rest were places in the pre-order.
    std::vector<std::uint32_t> renumbered(records_.size());
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        renumbered[i] = kept;
        if (alive_[i]) records_[kept++] = records_[i];
    }
    records_.resize(kept);
    for (auto& r : order_) r = renumbered[r];
    out.records_ = std::move(records_);
    for (auto& r : out.records_) {
        const std::string& text = r.in_stripped ? out.stripped_ : out.tree_all_;
        const std::size_t end = std::size_t(r.bytes.offset) + r.bytes.length;
        r.comma_before = r.bytes.offset > 0 && r.bytes.offset <= text.size() && text[r.bytes.offset - 1] == ',';
        r.comma_after = !r.cut && end < text.size() && text[end] == ',';
    }
    out.order_ = std::move(order_);
    out.byte_counts_ = byte_counts_;
    if (libraries_done_) {
        out.libraries_text_ = std::move(L());
        out.libraries_ = std::move(libraries_);
        out.library_summaries_ = "[" + summaries_ + "]";
    }
    if (notes_done_) out.global_notes_ = std::move(G());
    out.top_level_ = tree_done_ ? tree_size_ : 0;
    out.windows_ = tree_done_ ? windows_ : 0;
    return out;
}

void SnapshotHandler::put_string_body(std::uint8_t sinks, std::string_view s) {
    const auto prepared = static_cast<std::uint8_t>(sinks & ~kC);
    if (prepared) {
        if (!needs_json_escape(s)) {
            put(prepared, s);
        } else {
            escaped_.clear();
            append_json_escaped(escaped_, s, true);
            put(prepared, escaped_);
        }
    }
    if (sinks & kC) append_json_escaped(C(), s, false);
}

std::uint8_t SnapshotHandler::value_sinks() {
    Frame& f = top();
    if (f.object) return f.member_sinks;
    if (f.role == Role::children && !(f.sinks & kS)) start_stripped(frames_.size() - 2);
    const std::uint8_t s = f.sinks;
    put(s & f.nonempty, ',');
    f.nonempty |= s;
    return s;
}

void SnapshotHandler::start_stripped(std::size_t node_frame) {
    Frame& nf = frames_[node_frame];
    NodeState& n = node(nf.node);
    if (n.type_seen && !n.is_tab) return;
    n.s_begin = S().size();
    S().append(A(), n.a_begin, A().size() - n.a_begin);
    for (std::size_t i = node_frame; i < frames_.size(); ++i) {
        Frame& f = frames_[i];
        f.sinks |= kS;
        if (f.nonempty & kA) f.nonempty |= kS;
    }
    nf.member_sinks |= kS;
}

bool SnapshotHandler::repeated_name() {
    Frame& f = top();
    const std::size_t count = key_starts_.size() - f.keys_mark;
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
        const std::uint64_t bit = std::uint64_t{1} << ((key_.size() * 7 + first + last * 3) & 63);
        if (f.key_bits & bit) {
            for (std::size_t i = f.keys_mark; i < key_starts_.size(); ++i) {
                const std::size_t end = i + 1 < key_starts_.size() ? key_starts_[i + 1] : key_names_.size();
                if (std::string_view(key_names_).substr(key_starts_[i], end - key_starts_[i]) == key_) return true;
            }
        }
        f.key_bits |= bit;
    }
    key_starts_.push_back(static_cast<std::uint32_t>(key_names_.size()));
    key_names_.append(key_);
    return false;
}

Key SnapshotHandler::classify(Role role, std::string_view k, bool library_root) {
    switch (role) {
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
    case Role::node:
    case Role::lib_node: {
        // By length first: this runs for every member of every node.
        const bool tree = role == Role::node;
        switch (k.size()) {
        case 2: return k == "id" ? Key::id : Key::other;
        case 3: return tree && k == "url" ? Key::url : Key::other;
        case 4:
            if (k == "type") return Key::type;
            return tree && k == "tags" ? Key::tags : Key::other;
        case 5:
            if (k == "title") return Key::title;
            return !tree && library_root && k == "notes" ? Key::notes : Key::other;
        case 8:
            if (k == "children") return Key::children;
            if (tree && k == "chromeId") return Key::chrome_id;
            if (tree && k == "memoText") return Key::memo;
            return Key::other;
        case 9:
            if (tree && k == "incognito") return Key::incognito;
            return is_internal(k) ? Key::internal : Key::other;
        case 11: return !tree && library_root && k == "description" ? Key::description : Key::other;
        default: return is_internal(k) ? Key::internal : Key::other;
        }
    }
    default: return Key::other;
    }
}

void SnapshotHandler::take_key() {
    Frame& f = top();
    const bool library_root = f.role == Role::lib_node && node(f.node).library_root == f.node;
    f.key = classify(f.role, key_, library_root);
    const std::uint8_t s = f.key == Key::internal ? 0 : f.sinks;
    f.member_sinks = s;
    put(s & f.nonempty, ',');
    f.nonempty |= s;
    // The key as one token per sink: \"key\":
    if (const auto prepared = static_cast<std::uint8_t>(s & ~kC)) {
        token_.assign("\\\"");
        if (needs_json_escape(key_)) append_json_escaped(token_, key_, true);
        else token_.append(key_);
        token_.append("\\\":");
        put(prepared, token_);
    }
    if (s & kC) {
        C().push_back('"');
        append_json_escaped(C(), key_, false);
        C().append("\":");
    }
    switch (f.key) {
    case Key::data:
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
        f.member_sinks = kG;
        break;
    case Key::id:
        if (f.role == Role::node) {
            label_node_ = f.node;
            C().clear();
            capture_depth_ = frames_.size();
            f.member_sinks |= kC;
        }
        break;
    default: break;
    }
}

void SnapshotHandler::begin_capture(MessageMember& m) {
    m = MessageMember{};
    m.present = true;
    capture_ = &m;
    C().clear();
    capture_depth_ = frames_.size();
    top().member_sinks |= kC;
}

void SnapshotHandler::reset_tree() {
    A().clear();
    ghosts_.clear();
    S().clear();
    stripped_.clear();
    records_.clear();
    alive_.clear();
    order_.clear();
    byte_counts_.fill(0);
    fields_.clear();
    lowered_.clear();
    labels_.clear();
    tree_size_ = windows_ = 0;
    tree_done_ = false;
}

void SnapshotHandler::reset_libraries() {
    L().clear();
    summaries_.clear();
    libraries_.clear();
    libraries_done_ = false;
}

void SnapshotHandler::reset_notes() {
    G().clear();
    notes_done_ = false;
}

}  // namespace orvyne::service
