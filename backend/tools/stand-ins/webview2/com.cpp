#include "com.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "record.hpp"

namespace wv2_stand_in {
namespace {

// One method line of the table: its interface's name, its vtable slot, and its name. lay_out and
// slot_of match rows by the text of these names.
struct MethodRow {
  const char* interface_name;
  int slot;
  const char* name;
};

// Each interface line becomes an InterfaceInfo whose first_slot and slot_count start at zero and
// are filled in by lay_out. Method lines expand to nothing in this pass.
#define WV2_INTERFACE(name, base, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) \
  {#name, #base, {l, w1, w2, {b0, b1, b2, b3, b4, b5, b6, b7}}, 0, 0},
#define WV2_METHOD(interface_name, slot, name)
InterfaceInfo g_interfaces[] = {
#include "webview2_interfaces.inc"
};
#undef WV2_INTERFACE
#undef WV2_METHOD

// Second pass over the same include: interface lines vanish and each method line becomes a
// MethodRow.
#define WV2_INTERFACE(...)
#define WV2_METHOD(interface_name, slot, name) {#interface_name, slot, #name},
constexpr MethodRow kMethods[] = {
#include "webview2_interfaces.inc"
};
#undef WV2_INTERFACE
#undef WV2_METHOD

// Room for slots past the longest interface of the table: a host that calls beyond what the
// table knows lands on a recording trap, not on whatever follows the vtable in memory.
constexpr int kSpareSlots = 32;
// The number of trap functions instantiated. make_vtable aborts for an interface whose slot_count
// plus kSpareSlots exceeds it.
constexpr int kMaxSlots = 160;

// Writes the reason to the record before aborting, so a test reading the record sees why the
// process ended.
[[noreturn]] void broken_table(const std::string& what) {
  record({{"kind", "error"}, {"text", "stand-in table: " + what}});
  std::abort();
}

// Linear search by exact name; returns nullptr when no row has that name.
InterfaceInfo* find_interface(std::string_view name) {
  for (auto& i : g_interfaces) {
    if (name == i.name) return &i;
  }
  return nullptr;
}

// Fills first_slot and slot_count from the method rows, once.
void lay_out() {
  // call_once lets one thread fill the layout while any concurrent caller waits, so no caller
  // reads half-filled counts.
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto& i : g_interfaces) {
      int first = -1;
      int last = -1;
      // first takes the slot of the interface's first method row and last the slot of its final
      // row, so the rows are expected in ascending slot order. For example, rows at slots 7, 8 and
      // 9 give first_slot 7 and slot_count 10, which counts the inherited and IUnknown slots.
      for (const auto& m : kMethods) {
        if (std::strcmp(m.interface_name, i.name) != 0) continue;
        if (first < 0) first = m.slot;
        last = m.slot;
      }
      i.first_slot = first;
      i.slot_count = last < 0 ? 0 : last + 1;
    }
    // A second pass checks that each base name resolves, either to IUnknown or to another row, and
    // aborts on the first one that does not.
    for (auto& i : g_interfaces) {
      if (std::strcmp(i.base, "IUnknown") != 0 && find_interface(i.base) == nullptr) {
        broken_table(std::string(i.name) + " names an unknown base " + i.base);
      }
      if (i.slot_count == 0) i.slot_count = 3;  // no own methods: IUnknown's only
    }
  });
}

// One recording trap per slot number.
template <int Slot>
HRESULT STDMETHODCALLTYPE trap(void* self) {
  // self is the Face the host called through; its owner leads to the Com object whose interface
  // name goes into the record, with this trap's slot number.
  const Com* owner = static_cast<Face*>(self)->owner;
  record({{"kind", "unimplemented"}, {"interface", owner->info().name}, {"slot", Slot}});
  return E_NOTIMPL;
}

// Expands to one trap per slot number 0..N-1, so entry k of the array points at trap<k> and each
// trap knows the slot it sits in.
template <int... Slots>
std::array<void*, sizeof...(Slots)> traps(std::integer_sequence<int, Slots...>) {
  return {reinterpret_cast<void*>(&trap<Slots>)...};
}

// One QueryInterface serves every interface. It hands back the object's single face with a new
// reference for IUnknown, the object's interface, or any of its bases, and writes null with
// E_NOINTERFACE otherwise.
HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  Com* owner = static_cast<Face*>(self)->owner;
  if (!owner->answers(iid)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = owner->share();
  return S_OK;
}

ULONG STDMETHODCALLTYPE add_ref(void* self) { return static_cast<Face*>(self)->owner->add_ref(); }
ULONG STDMETHODCALLTYPE release(void* self) { return static_cast<Face*>(self)->owner->release(); }

}  // namespace

// Runs lay_out first so the returned entry's first_slot and slot_count are already filled. Aborts
// instead of returning null.
const InterfaceInfo& interface_info(std::string_view name) {
  lay_out();
  InterfaceInfo* i = find_interface(name);
  if (i == nullptr) broken_table("no interface " + std::string(name));
  return *i;
}

// IUnknown's three methods are fixed at slots 0, 1 and 2 for every interface. Other names are
// searched among the interface's own rows, then its base's rows, up to an interface whose base is
// IUnknown. A name found nowhere aborts; broken_table never returns, so no return statement
// follows it.
int slot_of(std::string_view interface_name, std::string_view method) {
  if (method == "QueryInterface") return 0;
  if (method == "AddRef") return 1;
  if (method == "Release") return 2;
  for (const InterfaceInfo* i = &interface_info(interface_name);;) {
    for (const auto& m : kMethods) {
      if (m.interface_name == std::string_view(i->name) && method == m.name) return m.slot;
    }
    if (std::strcmp(i->base, "IUnknown") == 0) break;
    i = &interface_info(i->base);
  }
  broken_table("no method " + std::string(method) + " in " + std::string(interface_name));
}

// Walks the same base chain as slot_of, comparing GUIDs. IUnknown answers for every object.
bool Com::answers(REFIID iid) const {
  if (IsEqualIID(iid, IID_IUnknown)) return true;
  for (const InterfaceInfo* i = info_;;) {
    if (IsEqualIID(iid, i->iid)) return true;
    if (std::strcmp(i->base, "IUnknown") == 0) return false;
    i = &interface_info(i->base);
  }
}

void* const* make_vtable(std::string_view interface_name,
                         std::initializer_list<MethodImpl> methods) {
  // Built once: kMaxSlots pointers, trap<0> through trap<kMaxSlots-1>, from which each vtable
  // copies its leading run.
  static const auto kTraps = traps(std::make_integer_sequence<int, kMaxSlots>());
  const InterfaceInfo& info = interface_info(interface_name);
  const int size = info.slot_count + kSpareSlots;
  if (size > kMaxSlots) broken_table(std::string(interface_name) + " has too many slots");
  // Vtables live as long as the process.
  static std::mutex mutex;
  // A deque never moves earlier elements when one is added, so the data() pointers already handed
  // out stay valid. The mutex serialises concurrent make_vtable calls.
  static std::deque<std::vector<void*>> tables;
  std::lock_guard lock(mutex);
  auto& table = tables.emplace_back(kTraps.begin(), kTraps.begin() + size);
  table[0] = fn(&query_interface);
  table[1] = fn(&add_ref);
  table[2] = fn(&release);
  // Each listed method goes to the slot the table gives its name. A name the table lacks aborts
  // through slot_of.
  for (const auto& m : methods) table[slot_of(interface_name, m.name)] = m.function;
  return table.data();
}

// Allocates text.size()+1 wide characters with CoTaskMemAlloc so the receiver can free them with
// CoTaskMemFree, then adds the terminator. Returns null when the allocation fails.
LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
  out[text.size()] = L'\0';
  return out;
}

}  // namespace wv2_stand_in
