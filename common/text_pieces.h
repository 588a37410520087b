// Text made of pieces: small strings of its own and views into bytes that
// others own and share (prepared answers). The shared owners are held until
// the pieces are gone, so the views stay valid however long a write takes.
// Used to send a large answer without copying its shared part again.
#pragma once

#include <algorithm>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvyne {

class TextPieces {
public:
    TextPieces() = default;
    // One owned piece.
    explicit TextPieces(std::string text) { append(std::move(text)); }

    void append(std::string text) {
        if (text.empty()) return;
        size_ += text.size();
        owned_size_ += text.size();
        // Its bytes are looked up when read: the string may move meanwhile.
        pieces_.push_back({nullptr, text.size(), owned_.size()});
        owned_.push_back(std::move(text));
    }
    void append(std::string_view text) { append(std::string(text)); }
    void append(const char* text) { append(std::string(text)); }
    // A view into bytes that `owner` keeps alive. `pinned`: what the owner
    // holds in all, which the answer keeps alive as long as it lives (a
    // whole data set behind a view of part of it); the owner then counts
    // for at least that much.
    void append_shared(std::string_view bytes, std::shared_ptr<const void> owner, std::size_t pinned = 0) {
        if (bytes.empty()) return;
        size_ += bytes.size();
        pieces_.push_back({bytes.data(), bytes.size(), kShared});
        if (!owner) {
            owned_size_ += bytes.size();  // nobody to share with: counts as our own
            return;
        }
        if (owners_.empty() || owners_.back().owner != owner) owners_.push_back({std::move(owner), 0, 0});
        owners_.back().viewed += bytes.size();
        owners_.back().pinned = std::max(owners_.back().pinned, pinned);
    }
    void append(TextPieces other) {
        const std::size_t base = owned_.size();
        pieces_.reserve(pieces_.size() + other.pieces_.size());
        for (Piece p : other.pieces_) {
            if (p.owned != kShared) p.owned += base;
            pieces_.push_back(p);
        }
        for (auto& o : other.owned_) owned_.push_back(std::move(o));
        for (auto& o : other.owners_) owners_.push_back(std::move(o));
        size_ += other.size_;
        owned_size_ += other.owned_size_;
    }

    std::size_t size() const { return size_; }
    // The bytes of the pieces of its own (the rest are shared).
    std::size_t owned_size() const { return owned_size_; }

    // Calls f(const void* owner, std::size_t bytes) for each owner of shared
    // bytes, with how many of its bytes a run of pieces views (or pins); an
    // owner may come more than once.
    template <class F>
    void for_each_owner(F&& f) const {
        for (const auto& o : owners_) f(static_cast<const void*>(o.owner.get()), std::max(o.viewed, o.pinned));
    }
    bool empty() const { return size_ == 0; }

    // The number of pieces, and piece i. Views taken here stay valid until
    // the next append or until this object is moved.
    std::size_t count() const { return pieces_.size(); }
    std::string_view piece(std::size_t i) const {
        const Piece& p = pieces_[i];
        return p.owned == kShared ? std::string_view(p.data, p.size) : std::string_view(owned_[p.owned]);
    }

    // Calls f(std::string_view) for each piece in order (valid as piece()).
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < pieces_.size(); ++i) f(piece(i));
    }

    std::string flatten() const {
        std::string out;
        out.reserve(size_);
        for_each([&](std::string_view s) { out.append(s); });
        return out;
    }

private:
    static constexpr std::size_t kShared = std::size_t(-1);
    // Plain data, so that the thousands of pieces of a search's answer cost
    // a copy of a few words each when the list grows or is joined to another.
    struct Piece {
        const char* data;  // a shared piece's bytes
        std::size_t size;
        std::size_t owned;  // index into owned_, or kShared
    };
    struct Owner {
        std::shared_ptr<const void> owner;
        std::size_t viewed;  // bytes the pieces show
        std::size_t pinned;  // bytes the owner holds, when the answer keeps them all alive
    };
    std::vector<Piece> pieces_;
    std::vector<std::string> owned_;
    std::vector<Owner> owners_;
    std::size_t size_ = 0;
    std::size_t owned_size_ = 0;
};

}  // namespace orvyne
