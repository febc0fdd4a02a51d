// The engine's COM pieces: a handler object lives exactly as long as its references (its
// function, with what it holds, goes with the last), answers QueryInterface for IUnknown and its
// own interface only, and calls its function from Invoke without letting an exception through;
// the owning pointer adds and drops references where it should.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "webview2/com.h"
#include "webview2/mapping.h"  // WebView2.h, for a real handler interface

namespace {

using shell::win32::webview2::ComCallback;
using shell::win32::webview2::ComPtr;

// A handler interface of the WebView2 kind, with arguments of more than one type.
struct ITestHandler : IUnknown {
    // The two arguments differ in type, so a function that forwards them has to keep both their
    // types and their order.
    virtual HRESULT STDMETHODCALLTYPE Invoke(int number, LPCWSTR text) = 0;
};
// Nothing attaches an IID to the interface above, so this one is passed by hand, both as a
// template argument and to QueryInterface.
constexpr IID IID_ITestHandler = {0x5a1d3b4c, 0x7e2f, 0x4a90, {0x9b, 0x11, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
using TestCallback = ComCallback<ITestHandler, IID_ITestHandler>;

// The count of references an object has now.
ULONG references(IUnknown* object) {
    // COM has no call that only reads the count, but Release returns what is left. With one owner,
    // AddRef makes it 2 and Release answers 1. The caller must hold a reference already, or this
    // Release would destroy the object.
    object->AddRef();
    return object->Release();
}

TEST(ComCallback, LivesAsLongAsItsReferencesAndTakesItsFunctionWithIt) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    // The lambda holds its own copy of the shared pointer. After the reset below, the handler's
    // function is the int's only owner, so the weak pointer expires exactly when that function is
    // destroyed.
    ComPtr<ITestHandler> handler = TestCallback::make([captured](int, LPCWSTR) -> HRESULT { return S_OK; });
    captured.reset();
    ASSERT_TRUE(handler);
    EXPECT_EQ(references(handler.get()), 1u);

    // This pointer owns nothing until the AddRef below, which takes the count from 1 to 2.
    // Resetting the handler leaves 1, and the manual Release ends at 0, after which the pointer
    // must not be used.
    ITestHandler* raw = handler.get();
    EXPECT_EQ(raw->AddRef(), 2u);
    handler.reset();
    EXPECT_FALSE(watch.expired()) << "one reference is left";
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_TRUE(watch.expired()) << "the last Release destroys the handler and its function";
}

TEST(ComCallback, AnswersQueryInterfaceForIUnknownAndItsOwnInterfaceOnly) {
    ComPtr<ITestHandler> handler = TestCallback::make(nullptr);
    struct Case {
        const char* name;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK},
        {"its own interface", IID_ITestHandler, S_OK},
        {"another interface", IID_IDispatch, E_NOINTERFACE},
        {"a WebView2 handler interface", IID_ICoreWebView2NavigationStartingEventHandler, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a junk value that isn't null, so the refused cases prove that QueryInterface
        // itself writes null.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->QueryInterface(c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(out, static_cast<void*>(handler.get()));
            EXPECT_EQ(references(handler.get()), 2u) << "the interface it answers is a reference of its own";
            // Gives back the answered reference, so that each case starts again from a count of 1.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(references(handler.get()), 1u);
        }
    }
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComCallback, InvokeCallsTheFunctionAndKeepsItsExceptionsIn) {
    int seen_number = 0;
    std::wstring seen_text;
    // The function captures the two locals by reference, so they are declared first and outlive
    // the handler.
    ComPtr<ITestHandler> answering = TestCallback::make([&](int number, LPCWSTR text) -> HRESULT {
        seen_number = number;
        seen_text = text;
        // S_FALSE is a success code other than S_OK, so a handler that answered a fixed S_OK would
        // be caught.
        return S_FALSE;
    });
    EXPECT_EQ(answering->Invoke(42, L"forty-two"), S_FALSE) << "the function's answer is Invoke's";
    EXPECT_EQ(seen_number, 42);
    EXPECT_EQ(seen_text, L"forty-two");

    ComPtr<ITestHandler> throwing =
        TestCallback::make([](int, LPCWSTR) -> HRESULT { throw std::runtime_error("a handler that broke off"); });
    EXPECT_EQ(throwing->Invoke(1, L""), E_UNEXPECTED);

    // A handler without a function is valid: Invoke does nothing and reports success.
    ComPtr<ITestHandler> empty = TestCallback::make(nullptr);
    EXPECT_EQ(empty->Invoke(1, L""), S_OK);
}

TEST(ComCallback, ImplementsAWebView2HandlerInterface) {
    bool called = false;
    auto handler = ComCallback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>::make(
        [&](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            // Becomes true only if the function runs and both null arguments arrive unchanged.
            called = sender == nullptr && args == nullptr;
            return S_OK;
        });
    ComPtr<ICoreWebView2NavigationStartingEventHandler> same =
        handler.query<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler);
    ASSERT_TRUE(same);
    EXPECT_EQ(same.get(), handler.get());
    EXPECT_FALSE(handler.query<ICoreWebView2NavigationCompletedEventHandler>(IID_ICoreWebView2NavigationCompletedEventHandler));
    EXPECT_EQ(same->Invoke(nullptr, nullptr), S_OK);
    EXPECT_TRUE(called);
}

TEST(ComPtr, AddsAndDropsReferencesWhereItShould) {
    ComPtr<ITestHandler> first = TestCallback::make(nullptr);
    // A borrowed pointer: first keeps the object alive to the end of the test, so its count can be
    // read at any point.
    ITestHandler* object = first.get();
    {
        ComPtr<ITestHandler> copy = first;
        EXPECT_EQ(references(object), 2u) << "a copy holds a reference";
        ComPtr<ITestHandler> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(references(object), 2u) << "a move hands its reference on";
        ComPtr<ITestHandler> assigned;
        assigned = moved;
        EXPECT_EQ(references(object), 3u);
    }
    EXPECT_EQ(references(object), 1u) << "every copy gave its reference back";

    ComPtr<ITestHandler> retained = ComPtr<ITestHandler>::retain(object);
    EXPECT_EQ(references(object), 2u) << "retain adds a reference, adopt doesn't";
    ComPtr<IUnknown> unknown = retained.query<IUnknown>(IID_IUnknown);
    EXPECT_EQ(references(object), 3u);
    unknown.reset();
    retained.reset();
    EXPECT_EQ(references(object), 1u);

    // put() drops what the pointer held before the call stores a new reference.
    ComPtr<ITestHandler> other = TestCallback::make(nullptr);
    // The pointer is empty here, and the slot is the address of its raw pointer. Writing there
    // bypasses reference counting, so without the AddRef below, two owners would release one
    // reference.
    ITestHandler** slot = retained.put();
    *slot = other.get();
    other->AddRef();  // what a call that hands out an object does
    EXPECT_EQ(references(other.get()), 2u);
    // Raises the count to 2 again, so that the drop to 1 shows put() releasing the old object.
    ComPtr<ITestHandler> again = ComPtr<ITestHandler>::retain(object);
    ITestHandler** second = again.put();
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(references(object), 1u);
}

}  // namespace
