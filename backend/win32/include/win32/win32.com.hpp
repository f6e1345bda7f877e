#pragma once
// The owner of a COM interface pointer: one reference, released when the owner lets go.

#include <windows.h>
// windows.h first.
#include <unknwn.h>

#include <utility>

namespace win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  // Takes a new reference of a borrowed pointer.
  static ComPtr borrow(T* p) {
    ComPtr c;
    c.p_ = p;
    if (p != nullptr) p->AddRef();
    return c;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For out-parameters: releases the current pointer and returns the address to fill.
  T** put() noexcept {
    reset();
    return &p_;
  }
  // The same for calls that fill a void** (QueryInterface, CoCreateInstance).
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

}  // namespace win32
