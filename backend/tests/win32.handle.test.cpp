// The owners of the Win32 layer: each lets go of what it holds exactly once, with its own call.

#include <winsock2.h>
// winsock2.h before windows.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

#include "win32/win32.com.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.socket.hpp"

namespace {

// Closed sockets are unknown to Winsock: getsockopt then fails with WSAENOTSOCK.
bool is_open_socket(SOCKET s) {
  // Only the status of getsockopt is used; type and size are just the buffer and length SO_TYPE
  // needs.
  int type = 0;
  int size = sizeof type;
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

// Moving the owner must leave the source empty and holding INVALID_SOCKET without closing
// anything. The socket closes only when the new owner resets, and release hands the handle out
// without closing it.
TEST(Owners, SocketIsClosedWhenItsOwnerLetsGo) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  win32::UniqueSocket owner(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(owner);
  const SOCKET first = owner.get();
  EXPECT_TRUE(is_open_socket(first));
  // The socket is still open after the move, so the move transferred the handle and closed
  // nothing.
  win32::UniqueSocket moved = std::move(owner);
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.get(), INVALID_SOCKET);
  EXPECT_TRUE(is_open_socket(first));
  moved.reset();
  EXPECT_FALSE(is_open_socket(first));
  {
    win32::UniqueSocket scoped(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const SOCKET s = scoped.get();
    EXPECT_TRUE(is_open_socket(s));
    const SOCKET released = scoped.release();
    EXPECT_EQ(released, s);
    EXPECT_TRUE(is_open_socket(s));
    // Handing the released handle back and resetting again shows that the owner closes what reset
    // gave it.
    scoped.reset(released);
    scoped.reset();
    EXPECT_FALSE(is_open_socket(s));
  }
  ::WSACleanup();
}

// Each owner is probed with a call that fails once its object is gone. GetObjectW returns 0 for a
// deleted bitmap, and DestroyIcon fails on an icon that was already destroyed.
TEST(Owners, BitmapAndIconAreDeletedAndTaskMemoryFreed) {
  win32::UniqueBitmap bitmap(::CreateBitmap(4, 4, 1, 1, nullptr));
  ASSERT_TRUE(bitmap);
  const HBITMAP raw = bitmap.get();
  BITMAP info{};
  EXPECT_NE(::GetObjectW(raw, sizeof info, &info), 0);
  bitmap.reset();
  EXPECT_EQ(::GetObjectW(raw, sizeof info, &info), 0);

  ICONINFO ii{};
  ii.fIcon = TRUE;
  // The mask is 16 by 32 because an icon without a colour bitmap keeps its AND and XOR masks
  // stacked in one bitmap of twice the height.
  const win32::UniqueBitmap mask(::CreateBitmap(16, 32, 1, 1, nullptr));
  ii.hbmMask = mask.get();
  win32::UniqueIcon icon(::CreateIconIndirect(&ii));
  ASSERT_TRUE(icon);
  const HICON raw_icon = icon.get();
  ICONINFO back{};
  ASSERT_TRUE(::GetIconInfo(raw_icon, &back));
  ::DeleteObject(back.hbmMask);
  if (back.hbmColor != nullptr) ::DeleteObject(back.hbmColor);
  icon.reset();
  EXPECT_FALSE(::DestroyIcon(raw_icon));  // already destroyed

  // Filling an owner through put() frees what it held before.
  win32::UniqueCoTaskMemString text;
  *text.put() = static_cast<wchar_t*>(::CoTaskMemAlloc(4 * sizeof(wchar_t)));
  ASSERT_TRUE(text);
  *text.put() = nullptr;
  EXPECT_FALSE(text);
}

// An interface that counts its references.
class Counted final : public IUnknown {
 public:
  // Refuses every interface; only the reference count matters to the test.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Release never deletes the object: it lives on the test's stack, and the last check reads refs
  // after it reaches 0.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
};

// A copy or borrow adds a reference and a move adds none. Copy-assigning drops the old one and
// adds the new one, and put_void releases what was held before handing out the slot.
TEST(Owners, ComPointerHoldsOneReferenceEach) {
  Counted object;
  {
    win32::ComPtr<IUnknown> a;
    *a.put() = &object;  // takes over the first reference
    EXPECT_EQ(object.refs, 1u);
    win32::ComPtr<IUnknown> b = a;
    EXPECT_EQ(object.refs, 2u);
    win32::ComPtr<IUnknown> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(object.refs, 2u);
    auto d = win32::ComPtr<IUnknown>::borrow(&object);
    EXPECT_EQ(object.refs, 3u);
    // c drops its reference and takes one through d: minus one plus one, so the count stays 3.
    c = d;
    EXPECT_EQ(object.refs, 3u);
    d.reset();
    EXPECT_EQ(object.refs, 2u);
    // put_void releases c's reference before it returns the slot, so the count drops to 1 and the
    // slot reads null.
    void** slot = c.put_void();
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(*slot, nullptr);
  }
  // Leaving the scope releases a's reference, the last one.
  EXPECT_EQ(object.refs, 0u);
}

}  // namespace
