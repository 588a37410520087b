// Small COM helpers for the wizard window: an owning interface reference,
// callback objects made from functions, and text conversions at the edge.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orvyne::installer::win {

// Owns one reference to a COM object.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    static ComRef adopt(T* p) {
        ComRef r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static ComRef share(T* p) {
        if (p != nullptr) p->AddRef();
        return adopt(p);
    }
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what was held first.
    T** put() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(p_); }
    LPWSTR* put() {
        CoTaskMemFree(p_);
        p_ = nullptr;
        return &p_;
    }
    std::wstring_view view() const { return p_ != nullptr ? std::wstring_view(p_) : std::wstring_view(); }

private:
    LPWSTR p_ = nullptr;
};

// A copy of `text` the receiver frees with CoTaskMemFree, or nullptr when
// there is no memory.
LPWSTR co_task_copy(std::wstring_view text);

// The IUnknown part of an object that implements `Interface` alone. Made
// with new and a count of 1; the last Release deletes it.
template <class Interface>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Interface::kIid)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// A handler interface whose one method is Invoke(Args...), calling `fn`.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
public:
    using Function = std::function<HRESULT(Args...)>;
    static ComRef<Interface> make(Function fn) { return ComRef<Interface>::adopt(new Callback(std::move(fn))); }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    explicit Callback(Function fn) : fn_(std::move(fn)) {}
    Function fn_;
};

// UTF-8 and UTF-16 at the edge of the system; invalid input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "0x80070002" and the system's message for an HRESULT, when it has one.
std::string hresult_text(HRESULT hr);

}  // namespace orvyne::installer::win
