// The declarations the window reaches newer runtimes through: a method in
// the wrong vtable slot, or a wrong identifier, would call something else
// on a real runtime, which no fake can show. The slots are read from the
// compiler's member-function pointers (the Itanium C++ ABI that mingw-w64's
// g++ follows: a virtual member's pointer holds 1 + its byte offset in the
// vtable).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "installer/shell/windows/webview2.h"

namespace orvyne::webview2 {
namespace {

// Copies a member-function pointer into its two-word representation. For a virtual member, the
// first word is 1 plus the byte offset in the vtable, so (pointer - 1) / sizeof(void*) gives the
// slot. Example on 64-bit: slot 25 lies at offset 200, is stored as 201, 201 % 8 is 1, and (201 -
// 1) / 8 is 25.
template <class Method>
std::size_t vtable_slot(Method method) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    // Without this size match the memcpy below would read past the pointer or leave part of r
    // unset.
    static_assert(sizeof(Method) == sizeof(Representation));
    Representation r;
    std::memcpy(&r, &method, sizeof r);
    // Any remainder other than 1 means the word is not the odd offset form used for virtual
    // members, so the slot computed below would mean nothing.
    EXPECT_EQ(r.pointer % sizeof(void*), 1u) << "not a virtual member";
    return (r.pointer - 1) / sizeof(void*);
}

// Formats an IID the way identifiers are usually published, in lower case and without braces:
// Data1 as 8 hex digits, Data2 and Data3 as 4 each, then the eight Data4 bytes as pairs. The 36
// characters plus the terminator fit in text[40].
std::string iid_text(const IID& iid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2],
                  iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
    return text;
}

TEST(WebView2Declarations, MethodsSitInTheirVtableSlots) {
    struct Case {
        const char* method;
        std::size_t slot;
        std::size_t expected;
    };
    // Controller2's two new methods take slots 26 and 27, directly after Controller's
    // get_CoreWebView2 at 25. This is how a derived interface extends the vtable, so a method
    // inserted or dropped in the base shifts every one of them.
    const Case cases[] = {
        // Counted from IUnknown's three.
        {"ICoreWebView2Controller::get_CoreWebView2", vtable_slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"ICoreWebView2Controller2::get_DefaultBackgroundColor",
         vtable_slot(&ICoreWebView2Controller2::get_DefaultBackgroundColor), 26},
        {"ICoreWebView2Controller2::put_DefaultBackgroundColor",
         vtable_slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
        {"ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled",
         vtable_slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
        {"ICoreWebView2Settings2::put_UserAgent", vtable_slot(&ICoreWebView2Settings2::put_UserAgent), 22},
        {"ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled",
         vtable_slot(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
        {"ICoreWebView2::add_ProcessFailed", vtable_slot(&ICoreWebView2::add_ProcessFailed), 25},
        {"ICoreWebView2::Reload", vtable_slot(&ICoreWebView2::Reload), 31},
        {"ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind",
         vtable_slot(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
    };
    // A mismatch names the method, so a single wrong declaration stands out among the cases.
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.method;
}

TEST(WebView2Declarations, InterfacesCarryTheirPublishedIdentifiers) {
    // Each entry holds the interface name, then the IID as declared and the expected text form.
    const std::pair<const char*, std::pair<IID, const char*>> cases[] = {
        {"ICoreWebView2Controller2", {ICoreWebView2Controller2::kIid, "c979903e-d4ca-4228-92eb-47ee3fa96eab"}},
        {"ICoreWebView2Settings3", {ICoreWebView2Settings3::kIid, "fdb5ab74-af33-4854-84f0-0a631deb5eba"}},
        {"ICoreWebView2Controller", {ICoreWebView2Controller::kIid, "4d00c0d1-9434-4eb6-8078-8697a560334f"}},
        {"ICoreWebView2Settings", {ICoreWebView2Settings::kIid, "e562e4f0-d7fa-43ac-8d71-c05150499f00"}},
    };
    for (const auto& [name, iid] : cases) EXPECT_EQ(iid_text(iid.first), iid.second) << name;
}

TEST(WebView2Declarations, ColoursAndProcessKindsHaveTheirPublishedLayout) {
    // The colour is passed by value across the runtime boundary, so its size must be exactly four
    // bytes.
    static_assert(sizeof(COREWEBVIEW2_COLOR) == 4);
    const COREWEBVIEW2_COLOR colour{0x11, 0x22, 0x33, 0x44};
    unsigned char bytes[4];
    // Copying the bytes shows the in-memory field order, which is what the runtime reads. Swapped
    // fields would move 0x11 or 0x44 out of these positions.
    std::memcpy(bytes, &colour, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x11);  // alpha first
    EXPECT_EQ(bytes[3], 0x44);  // blue last
    const std::pair<COREWEBVIEW2_PROCESS_FAILED_KIND, int> kinds[] = {
        {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
        {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 2},
    };
    // The fake and the window both pass these kinds as plain numbers, so each enumerator must keep
    // the listed value.
    for (const auto& [kind, value] : kinds) EXPECT_EQ(static_cast<int>(kind), value);
}

}  // namespace
}  // namespace orvyne::webview2
