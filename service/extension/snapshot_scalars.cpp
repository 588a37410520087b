// Scalars as the handler reads them: numbers as the extension writes them, strings,
// and what they mean for the node they belong to.
#include "service/extension/snapshot_handler.h"

#include "common/json_escape.h"
#include "common/json_number.h"
#include "common/lower_case.h"

namespace orvyne::service {

using namespace snapshot;

namespace {

// Lower-cased as the tools compare; ASCII needs no tables.
void append_lowered(std::string& out, std::string_view s) {
    // The start is remembered so that, on the first byte at or above 0x80, the ASCII bytes already
    // lowered can be dropped and the whole of s is handed to lower_case instead; for "Ab" followed
    // by such a byte, "ab" is appended, then cut away again.
    const std::size_t start = out.size();
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.resize(start);
            out.append(lower_case(s));
            return;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
}

}  // namespace

Sinks SnapshotHandler::scalar_sinks() {
    const Sinks s = value_sinks();
    const Frame& p = top();
    // A scalar where a node's children belong is not a list, so its sinks go through
    // children_not_a_list rather than being used as they are.
    if (p.role == Role::node && p.key == Key::children) return children_not_a_list(s);
    return s;
}

// The key counts only while the frame is an object; in an array it reads as Key::other. str is
// null for numbers, literals and strings that wants_string_value did not keep.
void SnapshotHandler::scalar_meaning(Truth truth, const std::string* str, std::size_t libraries_begin) {
    Frame& p = top();
    const Key key = p.object ? p.key : Key::other;
    switch (p.role) {
    case Role::root:
        if (key == Key::data)
            data_ = truth == Truth::null    ? SnapshotBuilder::Kind::null
                    : truth == Truth::falsy ? SnapshotBuilder::Kind::falsy
                                            : SnapshotBuilder::Kind::scalar;
        // Only a scalar exactly at the capture depth is captured; deeper values pass by.
        if (capture_ && frames_.size() == capture_depth_) {
            capture_->falsy = truth != Truth::truthy;
            if (str) {
                capture_->is_string = true;
                capture_->text = *str;
            }
        }
        break;
    case Role::data:
        if (key == Key::global_notes) {
            // Only a truthy value marks the notes done; any other value also empties the notes
            // text gathered so far.
            notes_done_ = truth == Truth::truthy;
            if (!notes_done_) text(Sink::notes).clear();
        }
        break;
    case Role::tree:
        ++tree_size_;
        ++windows_;
        break;
    case Role::libraries:
        // libraries_begin is the size of the libraries text before this scalar was put, so the
        // library covers just this value.
        push_library(libraries_begin, kEmptySummary, std::nullopt);
        break;
    case Role::node: {
        TreeNode& n = tree_node(p.node);
        switch (key) {
        case Key::type:
            // Only a kept string equal to "tab" makes a tab; a number or literal here leaves
            // is_tab false while still counting as a type seen.
            n.is_tab = str && *str == "tab";
            n.type_seen = true;
            break;
        case Key::chrome_id:
            n.chrome_present = true;
            n.chrome_null = truth == Truth::null;
            break;
        case Key::incognito: n.incognito = truth == Truth::truthy; break;
        case Key::searched: {
            snapshot::SearchedValue& v = n.searched[p.searched];
            if (kSearchedMembers[p.searched].shape == SearchedMember::Shape::whole) {
                // A whole member treats null as missing; elements of an array member pass false,
                // so there a null is bad.
                set_slot(v.whole, truth, str, true);
            } else {
                v.array = false;
                v.elements.clear();
            }
            break;
        }
        default: break;
        }
        break;
    }
    case Role::library_node: {
        LibraryNode& n = library_node(p.node);
        if (key == Key::type) n.is_tab = str && *str == "tab";
        if (key == Key::id) {
            if (str) n.library_id = *str;
            else n.library_id.reset();
        }
        break;
    }
    case Role::searched_elements: {
        Slot slot;
        set_slot(slot, truth, str, false);
        tree_node(p.node).searched[p.searched].elements.push_back(std::move(slot));
        break;
    }
    default: break;
    }
}

// A string becomes given and is stored lowered; a null with null_is_missing set becomes missing;
// any other non-string is bad.
void SnapshotHandler::set_slot(Slot& slot, Truth truth, const std::string* str, bool null_is_missing) {
    slot.text.clear();
    if (str) {
        slot.state = Slot::State::given;
        append_lowered(slot.text, *str);
    } else {
        slot.state = null_is_missing && truth == Truth::null ? Slot::State::missing : Slot::State::bad;
    }
}

void SnapshotHandler::scalar(std::string_view literal, Truth truth) {
    if (frames_.empty()) {
        // With no frame open, the scalar is the whole document.
        root_ = truth == Truth::null ? SnapshotBuilder::Kind::null : SnapshotBuilder::Kind::scalar;
        return;
    }
    const Sinks s = scalar_sinks();
    // Taken before put, so it marks where this value's text starts.
    const std::size_t libraries_begin = text(Sink::libraries).size();
    put(s, literal);
    scalar_meaning(truth, nullptr, libraries_begin);
    value_done(libraries_begin, truth == Truth::null);
}

bool SnapshotHandler::number_end(sv s, ec_t&) {
    if (recording()) {
        record_number_part({s.data(), s.size()});
        unit_.in_token = false;
    }
    // Recording runs even when muted; only building the value is skipped.
    if (muted_) return true;
    number_.append(s.data(), s.size());
    number_text_.clear();
    // number_ gathers the token's pieces; append_json_number writes the text the handler keeps and
    // classes it, so zero reads as falsy and a null class as null.
    const NumberValue value = append_json_number(number_text_, number_);
    number_.clear();
    scalar(number_text_, value == NumberValue::zero   ? Truth::falsy
                         : value == NumberValue::null ? Truth::null
                                                      : Truth::truthy);
    return true;
}

// A string is kept only where scalar_meaning reads its text; elsewhere it is passed on to the
// sinks and forgotten.
bool SnapshotHandler::wants_string_value() {
    const Frame& p = top();
    if (p.role == Role::searched_elements) return true;
    if (p.role == Role::root) return capture_ != nullptr && frames_.size() == capture_depth_;
    if (!p.object) return false;
    if (p.role == Role::node)
        return p.key == Key::type ||
               (p.key == Key::searched && kSearchedMembers[p.searched].shape == SearchedMember::Shape::whole);
    if (p.role == Role::library_node) return p.key == Key::type || p.key == Key::id;
    return false;
}

void SnapshotHandler::string_piece(std::string_view s) {
    // The first piece opens the string: its sinks, libraries offset and whether to keep it are
    // fixed once for all its pieces.
    if (!in_string_) {
        in_string_ = true;
        string_.clear();
        string_size_ = 0;
        if (frames_.empty()) {
            string_sinks_ = Sinks();
            want_string_ = false;
        } else {
            string_sinks_ = scalar_sinks();
            string_libraries_begin_ = text(Sink::libraries).size();
            want_string_ = wants_string_value();
            put_quote(string_sinks_);
        }
    }
    // Counts raw bytes over all pieces so that string_end can tell "" (falsy) from any other
    // string (truthy).
    string_size_ += s.size();
    put_string_body(string_sinks_, s);
    if (want_string_) string_.append(s);
}

void SnapshotHandler::string_end() {
    in_string_ = false;
    if (frames_.empty()) {
        root_ = SnapshotBuilder::Kind::scalar;
        return;
    }
    put_quote(string_sinks_);
    scalar_meaning(string_size_ ? Truth::truthy : Truth::falsy, want_string_ ? &string_ : nullptr,
                   string_libraries_begin_);
    // A string is never null, hence false.
    value_done(string_libraries_begin_, false);
}

}  // namespace orvyne::service
