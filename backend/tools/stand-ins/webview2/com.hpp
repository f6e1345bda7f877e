#pragma once
// COM objects of the stand-in runtime, laid out from the table of WebView2 interfaces
// (backend/tests/data/webview2-interfaces.tsv, compiled in as webview2_interfaces.inc): every
// vtable gets its slots from the table by method name, so the stand-in and the host never share
// a declaration. Slots the stand-in does not implement, and slots past an interface's last
// method, answer E_NOTIMPL and are recorded, so that a host calling a slot the table does not
// know shows up in the record instead of jumping into nothing.

#include <windows.h>
// windows.h first.
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace wv2_stand_in {

struct InterfaceInfo {
  const char* name;
  const char* base;  // "IUnknown" for a direct child
  GUID iid;
  int first_slot;  // the slot of its first own method
  int slot_count;  // slots in all, the inherited ones and IUnknown's three included
};

// The interface of that name in the table; fails loudly (records and aborts) when there is none.
const InterfaceInfo& interface_info(std::string_view name);
// The slot of a method of an interface (or of one of its bases); aborts when the table has none.
int slot_of(std::string_view interface_name, std::string_view method);

class Com;

// What a COM caller holds: a pointer to this. The vtable comes first, as COM wants it.
struct Face {
  void* const* vtable;
  Com* owner;
};

// The base of every object the stand-in hands out. Reference counted; deleted at zero.
class Com {
 public:
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  virtual ~Com() = default;

  // The pointer to hand to the host, without a new reference.
  void* face() noexcept { return &face_; }
  // The pointer to hand to the host with a new reference (for out-parameters).
  void* share() noexcept {
    add_ref();
    return &face_;
  }
  ULONG add_ref() noexcept { return ++refs_; }
  ULONG release() noexcept {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  const InterfaceInfo& info() const noexcept { return *info_; }
  // Whether the object answers QueryInterface for `iid`: its interface or one of its bases.
  bool answers(REFIID iid) const;

  template <class T>
  static T& of(void* face) {
    return static_cast<T&>(*static_cast<Face*>(face)->owner);
  }

 protected:
  // `vtable` comes from make_vtable for the object's most derived interface.
  Com(const InterfaceInfo& info, void* const* vtable) : face_{vtable, this}, info_(&info) {}

 private:
  Face face_;
  const InterfaceInfo* info_;
  std::atomic<ULONG> refs_{1};
};

struct MethodImpl {
  const char* name;
  void* function;
};

// A vtable for `interface_name`: IUnknown's three slots answered by Com, each listed method in
// the slot the table gives its name (its own or a base's), every other slot a recording
// E_NOTIMPL. Made once per call site (keep it in a function-local static).
void* const* make_vtable(std::string_view interface_name,
                         std::initializer_list<MethodImpl> methods);

template <class F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// A reference to an object of the host (a handler, a stream): IUnknown's AddRef and Release.
class HostRef {
 public:
  HostRef() = default;
  explicit HostRef(void* p) : p_(p) {
    if (p_ != nullptr) static_cast<IUnknown*>(p_)->AddRef();
  }
  HostRef(const HostRef& o) : HostRef(o.p_) {}
  HostRef(HostRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  HostRef& operator=(HostRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~HostRef() {
    if (p_ != nullptr) static_cast<IUnknown*>(p_)->Release();
  }
  void* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Calls a method of the host's object through the slot the table gives it.
  template <class... Args>
  HRESULT call(std::string_view interface_name, std::string_view method, Args... args) const {
    using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
    auto* const* vtable = *static_cast<void* const* const*>(p_);
    auto f = reinterpret_cast<Fn>(vtable[slot_of(interface_name, method)]);
    return f(p_, args...);
  }

 private:
  void* p_ = nullptr;
};

// A copy of `text` in task memory, for the host to free with CoTaskMemFree.
LPWSTR co_string(std::wstring_view text);

}  // namespace wv2_stand_in
