#include "service/extension/data_snapshot.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

#include <boost/json/basic_parser_impl.hpp>

#include "common/json_depth.h"
#include "common/json_escape.h"
#include "service/tools/lower_case.h"

namespace orvyne::service {

namespace {

using ojson = nlohmann::ordered_json;

// The texts a value can be written to while the document is read: A the tree
// view with ghost tabs, B without them, S every tree node stripped (for the
// tabs whose stripped form differs from their view), L the stripped
// libraries, G the global notes, C a member captured as plain JSON.
enum : std::uint8_t { kA = 1, kB = 2, kS = 4, kL = 8, kG = 16, kC = 32 };
constexpr int kSinks = 6;
constexpr int kPlainSink = 5;

constexpr std::array<std::string_view, 6> kInternalKeys = {"_depth",       "_parentId", "_isLastChild",
                                                           "_ancestorIds", "isEditing", "rowColorIsCustom"};

bool is_internal(std::string_view key) {
    for (auto k : kInternalKeys)
        if (k == key) return true;
    return false;
}

// Lower-cased as the tools compare; ASCII needs no tables.
void append_lowered(std::string& out, std::string_view s) {
    const std::size_t start = out.size();
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.resize(start);
            out.append(tools::lower_case(s));
            return;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
}

// A number's text the way the service writes numbers: integers that fit 64
// bits as integers, anything else as the nearest double in its shortest
// form. False for a number no double holds.
bool format_number(std::string_view text, std::string& out, bool& zero) {
    out.clear();
    const char* b = text.data();
    const char* e = b + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        char buf[24];
        auto integral = [&](auto v) {
            auto r = std::from_chars(b, e, v);
            if (r.ec != std::errc() || r.ptr != e) return false;
            out.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
            zero = v == 0;
            return true;
        };
        if (!text.empty() && text[0] == '-' ? integral(std::int64_t{}) : integral(std::uint64_t{})) return true;
    }
    const std::string copy(text);
    const double d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    out = ojson(d).dump();
    zero = d == 0;
    return true;
}

enum class Role : std::uint8_t { Root, Data, Tree, Node, Children, Libraries, LibNode, LibChildren, Tags, Value, Skip };

enum class Key : std::uint8_t {
    Other, Internal, Children, Type, ChromeId, Incognito, Title, Url, Memo, Tags, Id, Description, Notes,
    Data, MsgType, BrowserId, BrowserBrand, Tree, Libraries, GlobalNotes
};

enum class Truth : std::uint8_t { null, falsy, truthy };

struct Frame {
    Role role;
    bool object;
    std::uint8_t sinks;         // where this container is written
    std::uint8_t nonempty = 0;  // per sink: something written inside already
    Key key = Key::Other;       // objects: the member being read
    std::uint8_t member_sinks = 0;
    int node = -1;              // Node, LibNode and Tags: index into the node stack
    std::size_t l_begin = 0;    // where the container starts in L
};

struct Slot {
    enum State : std::uint8_t { missing, given, bad } state = missing;
    std::string text;
};

using Range = std::pair<std::size_t, std::size_t>;

struct NodeState {
    std::size_t a_start, b_start;  // before the element's comma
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

const std::string kEmptySummary = "{\\\"description\\\":\\\"\\\",\\\"tabCount\\\":0,\\\"notes\\\":[]}";

}  // namespace

// The event handler: one pass over the document writes every prepared text.
struct SnapshotHandler {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);
    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;

    explicit SnapshotHandler(std::size_t size_hint) {
        sink_[0].reserve(size_hint);
        sink_[1].reserve(size_hint);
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
    bool on_key(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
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

    DataSnapshot take() {
        DataSnapshot out;
        if (tree_done_) {
            out.tree_all_ = std::move(sink_[0]);
            out.tree_live_ = std::move(sink_[1]);
        }
        out.stripped_ = std::move(stripped_);
        out.lowered_ = std::move(lowered_);
        out.fields_ = std::move(fields_);
        out.labels_ = std::move(labels_);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (alive_[i]) records_[kept++] = records_[i];
        records_.resize(kept);
        out.records_ = std::move(records_);
        if (libraries_done_) {
            out.libraries_text_ = std::move(sink_[3]);
            out.libraries_ = std::move(libraries_);
            out.library_summaries_ = "[" + summaries_ + "]";
        }
        if (notes_done_) out.global_notes_ = std::move(sink_[4]);
        out.top_level_ = tree_done_ ? tree_size_ : 0;
        out.windows_ = tree_done_ ? windows_ : 0;
        return out;
    }

private:
    std::string sink_[kSinks];
    std::vector<Frame> frames_;
    std::vector<NodeState> nodes_;
    std::size_t node_depth_ = 0;
    std::string key_, number_, number_text_, string_;
    bool in_string_ = false, want_string_ = false;
    std::size_t string_size_ = 0;
    std::uint8_t string_sinks_ = 0;
    std::size_t string_l_begin_ = 0;

    MessageMember* capture_ = nullptr;
    std::size_t capture_depth_ = 0;
    int label_node_ = -1;

    std::vector<DataSnapshot::Record> records_;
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
    std::string& B() { return sink_[1]; }
    std::string& S() { return sink_[2]; }
    std::string& L() { return sink_[3]; }
    std::string& C() { return sink_[5]; }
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
            if (sinks & 1) sink_[i].append(i == kPlainSink ? "\"" : "\\\"");
    }
    // Text is escaped once for all the prepared sinks; most needs nothing.
    void put_string_body(std::uint8_t sinks, std::string_view s) {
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
    std::string escaped_, token_;

    // The sinks of the value starting now, after the comma before an array
    // element.
    std::uint8_t value_sinks() {
        Frame& f = top();
        if (f.object) return f.member_sinks;
        if (f.role == Role::Children && !(f.sinks & kS)) start_stripped(frames_.size() - 2);
        const std::uint8_t s = f.sinks;
        put(s & f.nonempty, ',');
        f.nonempty |= s;
        return s;
    }

    // The stripped text S is written only for what may hold a tab whose
    // stripped form differs from its view: from where a node that is (or may
    // be) a tab gets a children member that is no list, or its first child.
    // Up to there its view text is its stripped text, so S starts as a copy.
    void start_stripped(std::size_t node_frame) {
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

    // ---- keys ----
    static Key classify(Role role, std::string_view k, bool library_root) {
        switch (role) {
        case Role::Root:
            if (k == "data") return Key::Data;
            if (k == "type") return Key::MsgType;
            if (k == "browserId") return Key::BrowserId;
            if (k == "browserBrand") return Key::BrowserBrand;
            return Key::Other;
        case Role::Data:
            if (k == "tree") return Key::Tree;
            if (k == "libraries") return Key::Libraries;
            if (k == "globalNotes") return Key::GlobalNotes;
            return Key::Other;
        case Role::Node:
        case Role::LibNode: {
            // By length first: this runs for every member of every node.
            const bool tree = role == Role::Node;
            switch (k.size()) {
            case 2: return k == "id" ? Key::Id : Key::Other;
            case 3: return tree && k == "url" ? Key::Url : Key::Other;
            case 4:
                if (k == "type") return Key::Type;
                return tree && k == "tags" ? Key::Tags : Key::Other;
            case 5:
                if (k == "title") return Key::Title;
                return !tree && library_root && k == "notes" ? Key::Notes : Key::Other;
            case 8:
                if (k == "children") return Key::Children;
                if (tree && k == "chromeId") return Key::ChromeId;
                if (tree && k == "memoText") return Key::Memo;
                return Key::Other;
            case 9:
                if (tree && k == "incognito") return Key::Incognito;
                return is_internal(k) ? Key::Internal : Key::Other;
            case 11: return !tree && library_root && k == "description" ? Key::Description : Key::Other;
            default: return is_internal(k) ? Key::Internal : Key::Other;
            }
        }
        default: return Key::Other;
        }
    }

    void take_key() {
        Frame& f = top();
        const bool library_root = f.role == Role::LibNode && node(f.node).library_root == f.node;
        f.key = classify(f.role, key_, library_root);
        const std::uint8_t s = f.key == Key::Internal ? 0 : f.sinks;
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
        case Key::Data:
            data_ = SnapshotBuilder::Kind::absent;
            reset_tree();
            reset_libraries();
            reset_notes();
            break;
        case Key::MsgType: begin_capture(type_); break;
        case Key::BrowserId: begin_capture(browser_id_); break;
        case Key::BrowserBrand: begin_capture(browser_brand_); break;
        case Key::Tree: reset_tree(); break;
        case Key::Libraries: reset_libraries(); break;
        case Key::GlobalNotes: reset_notes(); break;
        case Key::Id:
            if (f.role == Role::Node) {
                label_node_ = f.node;
                C().clear();
                capture_depth_ = frames_.size();
                f.member_sinks |= kC;
            }
            break;
        default: break;
        }
    }

    void begin_capture(MessageMember& m) {
        m = MessageMember{};
        m.present = true;
        capture_ = &m;
        C().clear();
        capture_depth_ = frames_.size();
        top().member_sinks |= kC;
    }

    void reset_tree() {
        A().clear();
        B().clear();
        S().clear();
        stripped_.clear();
        records_.clear();
        alive_.clear();
        fields_.clear();
        lowered_.clear();
        labels_.clear();
        tree_size_ = windows_ = 0;
        tree_done_ = false;
    }
    void reset_libraries() {
        L().clear();
        summaries_.clear();
        libraries_.clear();
        libraries_done_ = false;
    }
    void reset_notes() {
        sink_[4].clear();
        notes_done_ = false;
    }

    // ---- containers ----
    void open_container(bool object) {
        if (frames_.empty()) {
            root_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
            frames_.push_back({object ? Role::Root : Role::Skip, object, 0});
            return;
        }
        const Role parent = top().role;
        if (object && (parent == Role::Tree || parent == Role::Children)) return open_node(false);
        if (object && (parent == Role::Libraries || parent == Role::LibChildren)) return open_node(true);

        const Key key = top().object ? top().key : Key::Other;
        const int parent_node = top().node;
        std::uint8_t s = value_sinks();
        const std::size_t l_begin = L().size();
        Role role = s ? Role::Value : Role::Skip;

        switch (parent) {
        case Role::Root:
            if (key == Key::Data) {
                data_ = object ? SnapshotBuilder::Kind::object : SnapshotBuilder::Kind::array;
                if (object) role = Role::Data;
            } else if (capture_ && frames_.size() == capture_depth_) {
                capture_->falsy = false;
            }
            break;
        case Role::Data:
            if (!object && key == Key::Tree) role = Role::Tree, s = kA | kB;
            else if (!object && key == Key::Libraries) role = Role::Libraries, s = kL;
            else if (!object && key == Key::GlobalNotes) role = Role::Value, s = kG;
            break;
        case Role::Tree: ++tree_size_, ++windows_; break;
        case Role::Node: {
            NodeState& n = node(parent_node);
            switch (key) {
            case Key::Children:
                n.has_children = true;
                if (!object) {
                    role = Role::Children;
                } else {
                    // A children member that is no list shows as an empty list.
                    n.divergent = true;
                    if (!(s & kS)) start_stripped(frames_.size() - 1), s = top().member_sinks;
                    put(s & (kA | kB), "[]");
                    s &= static_cast<std::uint8_t>(~(kA | kB));
                }
                break;
            case Key::Type: n.is_tab = false, n.type_seen = true; break;
            case Key::ChromeId: n.chrome_present = true, n.chrome_null = false; break;
            case Key::Incognito: n.incognito = true; break;
            case Key::Title: n.title = {Slot::bad, {}}; break;
            case Key::Url: n.url = {Slot::bad, {}}; break;
            case Key::Memo: n.memo = {Slot::bad, {}}; break;
            case Key::Tags:
                n.tags.clear();
                n.tags_array = !object;
                if (!object) role = Role::Tags;
                break;
            default: break;
            }
            break;
        }
        case Role::LibNode: {
            NodeState& n = node(parent_node);
            if (key == Key::Children && !object) role = Role::LibChildren;
            if (key == Key::Type) n.is_tab = false;
            if (key == Key::Id) n.library_id.reset();
            break;
        }
        case Role::Tags: node(parent_node).tags.push_back({Slot::bad, {}}); break;
        default: break;
        }
        Frame f{role, object, s};
        f.node = role == Role::Tags || role == Role::Children || role == Role::LibChildren ? parent_node : -1;
        f.l_begin = l_begin;
        frames_.push_back(f);
        put(s, object ? '{' : '[');
    }

    void open_node(bool library) {
        Frame& p = top();
        const int parent_node = p.node;  // the node whose children these are, if any
        const bool library_root = p.role == Role::Libraries;
        if (node_depth_ == nodes_.size()) nodes_.emplace_back();
        const int index = static_cast<int>(node_depth_++);
        NodeState& n = node(index);
        n.reset();
        n.a_start = A().size();
        n.b_start = B().size();
        n.parent_nonempty = p.nonempty;
        if (p.role == Role::Tree) ++tree_size_;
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
        Frame f{library ? Role::LibNode : Role::Node, true, s};
        f.node = index;
        frames_.push_back(f);
        put(s, '{');
    }

    void close_container() {
        const Frame f = frames_.back();
        if (f.role == Role::Node) return close_node(f);
        if (f.role == Role::LibNode) return close_library_node(f);
        frames_.pop_back();
        put(f.sinks, f.object ? '}' : ']');
        if (frames_.empty()) return;
        if (f.role == Role::Tree) tree_done_ = true;
        if (f.role == Role::Libraries) libraries_done_ = true;
        if (top().role == Role::Data && (f.sinks & kG)) notes_done_ = true;
        if (top().role == Role::Libraries) push_library(f.l_begin, kEmptySummary, std::nullopt);
        value_done(f.l_begin, false);
    }

    // After any value of an object member: the member's meaning that needs
    // the whole value.
    void value_done(std::size_t l_begin, bool was_null) {
        Frame& p = top();
        if (!p.object) return;
        if (p.role == Role::Root && capture_ && frames_.size() == capture_depth_) {
            if (!capture_->is_string) capture_->text = C();
            capture_ = nullptr;
        } else if (p.role == Role::Node && p.key == Key::Id && label_node_ == p.node) {
            node(p.node).label = was_null ? "without id" : C();
            label_node_ = -1;
        } else if (p.role == Role::LibNode && node(p.node).library_root == p.node) {
            NodeState& n = node(p.node);
            const Range range{l_begin, L().size()};
            switch (p.key) {
            case Key::Id: n.id_present = true, n.id_range = range; break;
            case Key::Title: n.title_present = true, n.title_range = range; break;
            case Key::Description: n.description_set = !was_null, n.description_range = range; break;
            case Key::Notes: n.notes_set = !was_null, n.notes_range = range; break;
            default: break;
            }
        }
    }

    void close_node(const Frame& f) {
        NodeState& n = node(f.node);
        if (!n.has_children) {
            const std::uint8_t v = f.sinks & (kA | kB);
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
        Frame& p = top();
        const bool differs = n.divergent || !n.has_children;
        if (n.incognito) {
            A().resize(n.a_start);
            B().resize(n.b_start);
            p.nonempty = static_cast<std::uint8_t>((p.nonempty & ~(kA | kB)) | (n.parent_nonempty & (kA | kB)));
            records_.resize(n.record);
            alive_.resize(n.record);
            fields_.resize(n.fields_mark);
            lowered_.resize(n.lowered_mark);
            labels_.resize(n.labels_mark);
        } else {
            if (n.is_tab && n.chrome_present && n.chrome_null) {
                B().resize(n.b_start);
                p.nonempty = static_cast<std::uint8_t>((p.nonempty & ~kB) | (n.parent_nonempty & kB));
                for (std::size_t i = n.record; i < records_.size(); ++i) records_[i].under_ghost = true;
            }
            if (n.is_tab) finish_record(n, differs, (f.sinks & kS) != 0);
        }
        if (p.role == Role::Tree) {
            if (!n.incognito) ++windows_;
            keep_stripped(n);
        } else if (differs || n.incognito) {
            node(p.node).divergent = true;
        }
        --node_depth_;
    }

    // Where the tab's stripped text lies: its view text when the two are the
    // same; that text less the children member the view added when that is
    // the only difference (S was never needed); else its text in S.
    void finish_record(const NodeState& n, bool differs, bool stripped_written) {
        DataSnapshot::Record& r = records_[n.record];
        alive_[n.record] = true;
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

    // After a top-level node: of the stripped text only what records point
    // to is kept, appended to what earlier nodes kept.
    void keep_stripped(const NodeState& n) {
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

    void close_library_node(const Frame& f) {
        NodeState& n = node(f.node);
        put(f.sinks, '}');
        frames_.pop_back();
        if (n.library_root == f.node) {
            std::string s = "{";
            auto member = [&](const char* name, std::string_view value) {
                if (s.size() > 1) s.push_back(',');
                s.append("\\\"").append(name).append("\\\":").append(value);
            };
            auto text = [&](const Range& r) { return std::string_view(L()).substr(r.first, r.second - r.first); };
            if (n.id_present) member("id", text(n.id_range));
            if (n.title_present) member("title", text(n.title_range));
            member("description", n.description_set ? text(n.description_range) : std::string_view("\\\"\\\""));
            member("tabCount", std::to_string(n.tab_count));
            member("notes", n.notes_set ? text(n.notes_range) : std::string_view("[]"));
            s.push_back('}');
            push_library(n.l_begin, s, std::move(n.library_id));
        } else if (n.is_tab) {
            ++node(n.library_root).tab_count;
        }
        --node_depth_;
    }

    void push_library(std::size_t begin, const std::string& summary, std::optional<std::string> id) {
        if (!libraries_.empty()) summaries_.push_back(',');
        summaries_.append(summary);
        libraries_.push_back(
            {{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(L().size() - begin)}, std::move(id)});
    }

    // ---- scalars ----
    // Where a scalar goes; a children member that is no list shows as an
    // empty list in the views.
    std::uint8_t scalar_sinks() {
        std::uint8_t s = value_sinks();
        Frame& p = top();
        if (p.role == Role::Node && p.key == Key::Children) {
            if (!(s & kS)) start_stripped(frames_.size() - 1), s = top().member_sinks;
            put(s & (kA | kB), "[]");
            s &= static_cast<std::uint8_t>(~(kA | kB));
        }
        return s;
    }

    // The meaning of a finished scalar for the member or element it is.
    void scalar_meaning(Truth truth, const std::string* str, std::size_t l_begin) {
        Frame& p = top();
        const Key key = p.object ? p.key : Key::Other;
        switch (p.role) {
        case Role::Root:
            if (key == Key::Data)
                data_ = truth == Truth::null    ? SnapshotBuilder::Kind::null
                        : truth == Truth::falsy ? SnapshotBuilder::Kind::falsy
                                                : SnapshotBuilder::Kind::scalar;
            if (capture_ && frames_.size() == capture_depth_) {
                capture_->falsy = truth != Truth::truthy;
                if (str) capture_->is_string = true, capture_->text = *str;
            }
            break;
        case Role::Tree: ++tree_size_, ++windows_; break;
        case Role::Libraries: push_library(l_begin, kEmptySummary, std::nullopt); break;
        case Role::Node: {
            NodeState& n = node(p.node);
            switch (key) {
            case Key::Type: n.is_tab = str && *str == "tab", n.type_seen = true; break;
            case Key::ChromeId: n.chrome_present = true, n.chrome_null = truth == Truth::null; break;
            case Key::Incognito: n.incognito = truth == Truth::truthy; break;
            case Key::Title: set_slot(n.title, truth, str); break;
            case Key::Url: set_slot(n.url, truth, str); break;
            case Key::Memo: set_slot(n.memo, truth, str); break;
            case Key::Tags: n.tags_array = false, n.tags.clear(); break;
            case Key::Children: n.has_children = true, n.divergent = true; break;
            default: break;
            }
            break;
        }
        case Role::LibNode: {
            NodeState& n = node(p.node);
            if (key == Key::Type) n.is_tab = str && *str == "tab";
            if (key == Key::Id) {
                if (str) n.library_id = *str;
                else n.library_id.reset();
            }
            break;
        }
        case Role::Tags: {
            Slot slot;
            set_slot(slot, Truth::truthy, str);
            node(p.node).tags.push_back(std::move(slot));
            break;
        }
        default: break;
        }
    }

    // A string member (lower-cased), a null one (empty), or another type (bad).
    static void set_slot(Slot& slot, Truth truth, const std::string* str) {
        slot.text.clear();
        if (str) {
            slot.state = Slot::given;
            append_lowered(slot.text, *str);
        } else {
            slot.state = truth == Truth::null ? Slot::missing : Slot::bad;
        }
    }

    void scalar(std::string_view text, Truth truth) {
        if (frames_.empty()) {
            root_ = truth == Truth::null ? SnapshotBuilder::Kind::null : SnapshotBuilder::Kind::scalar;
            return;
        }
        const std::uint8_t s = scalar_sinks();
        const std::size_t l_begin = L().size();
        put(s, text);
        scalar_meaning(truth, nullptr, l_begin);
        value_done(l_begin, truth == Truth::null);
    }

    bool number_end(sv s, ec_t& ec) {
        number_.append(s.data(), s.size());
        bool zero = false;
        const bool ok = format_number(number_, number_text_, zero);
        number_.clear();
        if (!ok) {
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        scalar(number_text_, zero ? Truth::falsy : Truth::truthy);
        return true;
    }

    bool wants_string_value() {
        const Frame& p = top();
        if (p.role == Role::Tags) return true;
        if (p.role == Role::Root) return capture_ != nullptr && frames_.size() == capture_depth_;
        if (!p.object) return false;
        if (p.role == Role::Node)
            return p.key == Key::Type || p.key == Key::Title || p.key == Key::Url || p.key == Key::Memo;
        if (p.role == Role::LibNode) return p.key == Key::Type || p.key == Key::Id;
        return false;
    }

    void string_piece(std::string_view s) {
        if (!in_string_) {
            in_string_ = true;
            string_.clear();
            string_size_ = 0;
            if (frames_.empty()) {
                string_sinks_ = 0;
                want_string_ = false;
            } else {
                string_sinks_ = scalar_sinks();
                string_l_begin_ = L().size();
                want_string_ = wants_string_value();
                put_quote(string_sinks_);
            }
        }
        string_size_ += s.size();
        put_string_body(string_sinks_, s);
        if (want_string_) string_.append(s);
    }

    void string_end() {
        in_string_ = false;
        if (frames_.empty()) {
            root_ = SnapshotBuilder::Kind::scalar;
            return;
        }
        put_quote(string_sinks_);
        scalar_meaning(string_size_ ? Truth::truthy : Truth::falsy, want_string_ ? &string_ : nullptr,
                       string_l_begin_);
        value_done(string_l_begin_, false);
    }
};

// ---- DataSnapshot ----

DataSnapshot::DataSnapshot()
    : tree_all_("[]"), tree_live_("[]"), library_summaries_("[]"), global_notes_("[]") {}

std::optional<std::string_view> DataSnapshot::library(std::string_view id) const {
    for (const auto& l : libraries_)
        if (l.id && *l.id == id) return std::string_view(libraries_text_).substr(l.bytes.offset, l.bytes.length);
    return std::nullopt;
}

std::size_t DataSnapshot::byte_size() const {
    std::size_t n = tree_all_.size() + tree_live_.size() + stripped_.size() + lowered_.size() +
                    fields_.size() * sizeof(Field) + records_.size() * sizeof(Record) + libraries_text_.size() +
                    library_summaries_.size() + global_notes_.size();
    for (const auto& l : labels_) n += l.size();
    return n;
}

DataSnapshot DataSnapshot::from_json(const nlohmann::ordered_json& data) {
    if (!data.is_object()) return DataSnapshot();
    const std::string text = "{\"data\":" + data.dump(-1, ' ', false, ojson::error_handler_t::replace) + "}";
    SnapshotBuilder builder(text.size());
    if (!builder.feed(text) || !builder.finish()) return DataSnapshot();
    return builder.take();
}

void append_prepared_string(std::string& out, std::string_view s) {
    out.append("\\\"");
    append_json_escaped(out, s, true);
    out.append("\\\"");
}

// ---- SnapshotBuilder ----

struct SnapshotBuilder::Impl {
    static boost::json::parse_options options() {
        boost::json::parse_options o;
        o.max_depth = kMaxJsonDepth;
        return o;
    }
    explicit Impl(std::size_t hint) : parser(options(), hint) {}
    boost::json::basic_parser<SnapshotHandler> parser;
};

SnapshotBuilder::SnapshotBuilder(std::size_t size_hint) : impl_(std::make_unique<Impl>(size_hint)) {}
SnapshotBuilder::~SnapshotBuilder() = default;

namespace {
Failure parse_failure(const boost::json::error_code& ec, std::size_t at) {
    if (ec == boost::json::error::too_deep)
        return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return fail(ec.message() + " at byte " + std::to_string(at));
}
}  // namespace

Result<void> SnapshotBuilder::feed(std::string_view text) {
    if (failed_) return fail("the document was already refused");
    boost::json::error_code ec;
    std::size_t n = 0;
    try {
        n = impl_->parser.write_some(true, text.data(), text.size(), ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    if (!ec && n < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        failed_ = true;
        return parse_failure(ec, fed_ + n);
    }
    fed_ += n;
    return success();
}

Result<void> SnapshotBuilder::finish() {
    if (failed_) return fail("the document was already refused");
    boost::json::error_code ec;
    try {
        impl_->parser.write_some(false, "", 0, ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    if (!ec && !impl_->parser.done()) ec = boost::json::error::incomplete;
    if (ec) {
        failed_ = true;
        return parse_failure(ec, fed_);
    }
    return success();
}

SnapshotBuilder::Kind SnapshotBuilder::root() const { return impl_->parser.handler().root_; }
SnapshotBuilder::Kind SnapshotBuilder::data() const { return impl_->parser.handler().data_; }
std::size_t SnapshotBuilder::tree_size() const { return impl_->parser.handler().tree_size_; }

const MessageMember& SnapshotBuilder::member(std::string_view name) const {
    static const MessageMember absent;
    const auto& h = impl_->parser.handler();
    if (name == "type") return h.type_;
    if (name == "browserId") return h.browser_id_;
    if (name == "browserBrand") return h.browser_brand_;
    return absent;
}

DataSnapshot SnapshotBuilder::take() { return impl_->parser.handler().take(); }

}  // namespace orvyne::service
