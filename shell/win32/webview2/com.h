// The few COM pieces the WebView2 engine needs, without WRL (which mingw-w64 lacks): an owning
// interface pointer, IUnknown for an object of one interface, and a handler object that
// implements one handler interface's Invoke with a std::function. Windows builds only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace shell::win32::webview2 {

// Owns one reference to a COM object, released when it goes.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller holds (what a call that creates an object gives).
    static ComPtr adopt(T* p) {
        ComPtr owned;
        owned.p_ = p;
        return owned;
    }
    // Adds a reference of its own (for an object a callback only lends).
    static ComPtr retain(T* p) {
        if (p) p->AddRef();
        return adopt(p);
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out-parameter: drops what it holds, then the call stores a reference it owns.
    T** put() {
        reset();
        return &p_;
    }
    // The same interface of the object under another of its interfaces, or null.
    template <class U>
    ComPtr<U> query(REFIID iid) const {
        ComPtr<U> other;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* p_ = nullptr;
};

// IUnknown for an object that implements Interface: it counts its references (the first one is
// its maker's), goes when the last is released, and answers QueryInterface for IUnknown and the
// interface ids given (Interface's own and those of the interfaces it extends).
template <class Interface, const IID&... interface_ids>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, interface_ids) || ...)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

// A handler object for a WebView2 handler interface (one whose only method is Invoke): its
// Invoke calls the function, and it lives as long as somebody holds a reference. Interface is
// the handler interface, interface_id its IID (IID_<Interface>, which WebView2.h defines). An
// exception of the function never crosses into the caller: Invoke answers E_UNEXPECTED.
template <class Interface, const IID& interface_id, class Method = decltype(&Interface::Invoke)>
class ComCallback;

// On x64 (the only target of the WebView2 build) STDMETHODCALLTYPE adds nothing to the type of
// a member function, so the signature of Invoke is read as a plain one.
template <class Interface, const IID& interface_id, class Owner, class... Args>
class ComCallback<Interface, interface_id, HRESULT (Owner::*)(Args...)> final
    : public ComObject<Interface, interface_id> {
public:
    using Function = std::function<HRESULT(Args...)>;

    // A new handler holding one reference, which the pointer owns.
    static ComPtr<Interface> make(Function function) {
        return ComPtr<Interface>::adopt(new ComCallback(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        if (!function_) return S_OK;
        try {
            return function_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    explicit ComCallback(Function function) : function_(std::move(function)) {}
    ~ComCallback() override = default;

    Function function_;
};

}  // namespace shell::win32::webview2
