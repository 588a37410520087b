// Expected failures travel as values: a Result holds either a value or the
// user-facing failure text. Nothing in the installer or service core throws
// across a public function for an expected failure.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvyne {

struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
    // A result of another value type whose value converts to T.
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U &&>)
    Result(Result<U>&& other)
        : v_(other ? std::variant<T, Failure>(std::in_place_index<0>, T(std::move(other).value()))
                   : std::variant<T, Failure>(std::in_place_index<1>, Failure{other.error()})) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : failed_(true), error_(std::move(f.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};

inline Result<void> success() { return {}; }

}  // namespace orvyne
