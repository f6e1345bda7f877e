// Our WebView2 declarations against the table of the public interface definition
// (data/webview2-interfaces.tsv): every interface's ID and base, and every method's vtable slot
// as the compiler lays it out. A method declared one place off calls its neighbour in the
// runtime, which no other test would see.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "wv2.com.hpp"

namespace {

// Which of our declarations stands for which interface of the table.
#define OURS_IUnknown ::IUnknown
#define OURS_ICoreWebView2Environment weft::wv2::Environment
#define OURS_ICoreWebView2Controller weft::wv2::Controller
#define OURS_ICoreWebView2 weft::wv2::WebView
#define OURS_ICoreWebView2Settings weft::wv2::Settings
#define OURS_ICoreWebView2Settings2 weft::wv2::Settings2
#define OURS_ICoreWebView2Settings3 weft::wv2::Settings3
#define OURS_ICoreWebView2Settings4 weft::wv2::Settings4
#define OURS_ICoreWebView2Deferral weft::wv2::Deferral
#define OURS_ICoreWebView2HttpHeadersCollectionIterator weft::wv2::HeaderIterator
#define OURS_ICoreWebView2HttpRequestHeaders weft::wv2::HttpRequestHeaders
#define OURS_ICoreWebView2WebResourceRequest weft::wv2::WebResourceRequest
#define OURS_ICoreWebView2WebResourceResponse weft::wv2::WebResourceResponse
#define OURS_ICoreWebView2WebResourceRequestedEventArgs weft::wv2::WebResourceRequestedArgs
#define OURS_ICoreWebView2WebMessageReceivedEventArgs weft::wv2::WebMessageReceivedArgs
#define OURS_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler \
  weft::wv2::EnvironmentCreatedHandler
#define OURS_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler \
  weft::wv2::ControllerCreatedHandler
#define OURS_ICoreWebView2WebResourceRequestedEventHandler weft::wv2::WebResourceRequestedHandler
#define OURS_ICoreWebView2WebMessageReceivedEventHandler weft::wv2::WebMessageReceivedHandler
#define OURS_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler \
  weft::wv2::ScriptAddedHandler
#define OURS(name) OURS_##name

// The vtable slot of a virtual member function: in the Itanium C++ ABI, which GCC uses on
// Windows as well, a pointer to a virtual member holds 1 + the entry's byte offset.
template <class M>
long slot_in(M member) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  };
  static_assert(sizeof(M) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  if ((r.ptr & 1) == 0 || r.adjust != 0) return -1;  // not a virtual function of the chain
  return static_cast<long>((r.ptr - 1) / sizeof(void*));
}

struct Row {
  std::string interface_name;
  std::string method;
  long table_slot;
  long declared_slot;  // -1: not virtual; -2: not declared
};

std::string guid_text(const GUID& g) {
  char s[40];
  std::snprintf(s, sizeof s, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

std::vector<Row> method_rows() {
  std::vector<Row> rows;
#define WV2_INTERFACE(...)
#define WV2_METHOD(iface, slot, name)                         \
  rows.push_back({#iface, #name, slot, [] {                   \
                    return []<class T>(T*) -> long {          \
                      if constexpr (requires { &T::name; }) { \
                        return slot_in(&T::name);             \
                      } else {                                \
                        return -2;                            \
                      }                                       \
                    }(static_cast<OURS(iface)*>(nullptr));    \
                  }()});
#include "webview2_interfaces.inc"
#undef WV2_INTERFACE
#undef WV2_METHOD
  return rows;
}

struct InterfaceRow {
  std::string name;
  std::string base;
  std::string table_iid;
  std::string declared_iid;  // empty: our declaration carries none
  bool derives_from_base;
};

std::vector<InterfaceRow> interface_rows() {
  std::vector<InterfaceRow> rows;
#define WV2_METHOD(...)
#define WV2_INTERFACE(name, base, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7)                  \
  rows.push_back({#name, #base, guid_text(GUID{l, w1, w2, {b0, b1, b2, b3, b4, b5, b6, b7}}), \
                  []<class T>(T*) -> std::string {                                            \
                    if constexpr (requires { T::iid; }) {                                     \
                      return guid_text(T::iid);                                               \
                    } else {                                                                  \
                      return "";                                                              \
                    }                                                                         \
                  }(static_cast<OURS(name)*>(nullptr)),                                       \
                  std::is_base_of_v<OURS(base), OURS(name)>});
#include "webview2_interfaces.inc"
#undef WV2_INTERFACE
#undef WV2_METHOD
  return rows;
}

TEST(WebView2Layout, EveryTableMethodSitsInItsSlot) {
  const auto rows = method_rows();
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.declared_slot, r.table_slot)
        << r.interface_name << "::" << r.method
        << (r.declared_slot == -2   ? ": not declared"
            : r.declared_slot == -1 ? ": not a virtual function"
                                    : "");
  }
}

TEST(WebView2Layout, EveryInterfaceHasItsIdAndBase) {
  for (const auto& i : interface_rows()) {
    EXPECT_EQ(i.declared_iid, i.table_iid) << i.name;
    EXPECT_TRUE(i.derives_from_base) << i.name << " does not derive from " << i.base;
  }
}

// The declarations read as text: the methods each of our interfaces declares, in order. A
// method declared beyond the table (or one the table does not name) shifts or adds a slot that
// the check above cannot see, as it starts from the table.
std::map<std::string, std::vector<std::string>> declared_methods() {
  std::ifstream in(TALVO_SOURCE_DIR "/backend/framework/wv2.com.hpp");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::map<std::string, std::vector<std::string>> out;
  const std::regex open(R"(struct\s+(\w+)\s*:\s*[\w:]+\s*\{)");
  const std::regex method(R"(WEFT_UNUSED_SLOT\((\w+)\)|STDMETHODCALLTYPE\s+(\w+)\s*\()");
  for (std::sregex_iterator it(source.begin(), source.end(), open), end; it != end; ++it) {
    const auto body_start = static_cast<std::size_t>(it->position() + it->length());
    const auto body_end = source.find("};", body_start);
    const std::string body = source.substr(body_start, body_end - body_start);
    auto& names = out[(*it)[1].str()];
    for (std::sregex_iterator m(body.begin(), body.end(), method); m != end; ++m) {
      names.push_back((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
    }
  }
  // A handler interface is the Handler template under another name.
  const std::regex alias(R"(using\s+(\w+)\s*=\s*Handler<)");
  for (std::sregex_iterator it(source.begin(), source.end(), alias), end; it != end; ++it) {
    out[(*it)[1].str()] = out["Handler"];
  }
  return out;
}

#define SPELLED(x) SPELLED_(x)
#define SPELLED_(x) #x

TEST(WebView2Layout, OurDeclarationsDeclareExactlyTheTablesMethods) {
  // Each interface of the table: our declaration's name, and the table's own methods.
  std::map<std::string, std::vector<std::string>> table;
#define WV2_INTERFACE(name, ...) table[SPELLED(OURS(name))];
#define WV2_METHOD(iface, slot, name) table[SPELLED(OURS(iface))].push_back(#name);
#include "webview2_interfaces.inc"
#undef WV2_INTERFACE
#undef WV2_METHOD
  const auto declared = declared_methods();
  for (const auto& [qualified, methods] : table) {
    const std::string name = qualified.substr(qualified.rfind(':') + 1);
    const auto found = declared.find(name);
    ASSERT_NE(found, declared.end()) << name << " is not declared in wv2.com.hpp";
    EXPECT_EQ(found->second, methods) << name;
  }
}

}  // namespace
