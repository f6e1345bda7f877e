// The product executable's resources, read back through the Win32 version and resource calls.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr WORD kLanguage = 1033;
constexpr WORD kIconGroup = 32512;
constexpr std::uint16_t kSizes[] = {32, 16, 24, 48, 64, 256};

// Copies each char into a wchar_t unchanged, which gives the right text only for ASCII input such
// as the configured paths.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A Linux path of the source tree as Wine sees it.
std::wstring source_path(std::string_view rel) {
  // Prefixing Z: to the build-time TALVO_SOURCE_DIR turns a tree at /src/talvo and
  // "backend/icons/icon.ico" into Z:/src/talvo/backend/icons/icon.ico.
  return L"Z:" + widen(TALVO_SOURCE_DIR) + L"/" + widen(rel);
}

std::vector<unsigned char> read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  // A missing file records a failure but does not stop the test; the caller then gets an empty
  // vector, which fails its own comparisons.
  EXPECT_TRUE(in) << std::string(path.begin(), path.end());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring executable() {
  const std::string configured = TALVO_RESOURCE_EXE;
  // A configured path is a Linux path reached through Z:; with none configured the test reads the
  // resources of its own executable.
  if (!configured.empty()) return L"Z:" + widen(configured);
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // n excludes the terminating NUL, so the string holds just the path.
  return std::wstring(buf, n);
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = executable();
    // Loading as a data file and image resource maps the executable only so that its resources can
    // be read; the handle serves FindResourceExW, LoadResource and SizeofResource, and no code
    // from the file runs.
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open " << std::string(path_.begin(), path_.end());
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The bytes of one resource under language 1033; empty when it is absent.
  std::vector<unsigned char> resource(LPCWSTR type, WORD id) const {
    // The language must equal kLanguage exactly; the same resource under any other language counts
    // as absent.
    HRSRC r = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), kLanguage);
    if (r == nullptr) return {};
    HGLOBAL g = LoadResource(module_, r);
    const auto* p = static_cast<const unsigned char*>(LockResource(g));
    // The resource memory belongs to module_, so the bytes are copied out and stay valid after
    // TearDown frees the library.
    return std::vector<unsigned char>(p, p + SizeofResource(module_, r));
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

// Reads four bytes as a big-endian number, the byte order PNG uses: 00 00 01 00 gives 256.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

TEST_F(Resources, VersionBlock) {
  DWORD ignored = 0;
  // A zero size means no version block could be read, and the ASSERT stops the test before an
  // empty buffer is used.
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The root query "\\" yields the fixed-size part of the block.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001U);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000U);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001U);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000U);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3FU);
  EXPECT_EQ(fixed->dwFileFlags, 0U);
  EXPECT_EQ(fixed->dwFileOS, 0x00040004U);
  EXPECT_EQ(fixed->dwFileType, 1U);
  EXPECT_EQ(fixed->dwFileSubtype, 0U);
  EXPECT_EQ(fixed->dwFileDateMS, 0U);
  EXPECT_EQ(fixed->dwFileDateLS, 0U);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"dedozavaro"}, {L"FileDescription", L"Brenvik VPN"},
      {L"FileVersion", L"0.1.0"},      {L"ProductName", L"Brenvik VPN"},
      {L"ProductVersion", L"0.1.0"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    // The table name is the translation pair checked below, language then code page, each written
    // as four hex digits.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &len))
        << std::string(query.begin(), query.end());
    EXPECT_EQ(std::wstring(value), expected);
  }

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  // Four bytes is exactly one translation pair, so the block names no other language.
  ASSERT_EQ(len, 4U);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

// One node of a version resource: its key and where its children start and end.
struct Node {
  std::wstring key;
  const unsigned char* children;
  const unsigned char* end;
};

// A node starts with three WORDs (total length, value length, type) and the NUL-terminated key;
// the value, and after it the children, each begin at the next offset from p that is a multiple of
// four. Type 1 marks a text value whose length counts wchar_t units, so it is doubled into bytes.
// For "VS_VERSION_INFO", 15 characters, the key ends at 6 + 16*2 = 38 and the value starts at 40.
Node node_at(const unsigned char* p) {
  WORD length, value_length, type;
  std::memcpy(&length, p, 2);
  std::memcpy(&value_length, p + 2, 2);
  std::memcpy(&type, p + 4, 2);
  const auto* key = reinterpret_cast<const wchar_t*>(p + 6);
  const std::wstring k(key);
  // Adding 3 and clearing the low two bits rounds an offset up to a multiple of four: 38 becomes
  // 40, and 40 stays 40.
  const auto align = [&](const unsigned char* q) { return p + ((q - p + 3) & ~std::ptrdiff_t{3}); };
  const unsigned char* value = align(p + 6 + (k.size() + 1) * 2);
  const std::size_t value_bytes = type == 1 ? value_length * 2U : value_length;
  return {k, align(value + value_bytes), p + length};
}

std::vector<Node> children_of(const Node& n) {
  std::vector<Node> out;
  // Six bytes are needed to read a child's three header WORDs; trailing padding shorter than that
  // ends the loop.
  for (const unsigned char* p = n.children; p + 6 <= n.end;) {
    Node c = node_at(p);
    out.push_back(c);
    // Each next sibling starts at the current child's end rounded up to a four-byte boundary,
    // measured from the parent's first child.
    p = n.children + ((c.end - n.children + 3) & ~std::ptrdiff_t{3});
  }
  return out;
}

TEST_F(Resources, VersionStringsInOrderAndOneTable) {
  const std::vector<unsigned char> raw = resource(RT_VERSION, 1);
  ASSERT_FALSE(raw.empty()) << "no version resource 1 under language 1033";
  const Node root = node_at(raw.data());
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  std::vector<std::wstring> top, tables, names;
  // Only StringFileInfo is descended into; VarFileInfo appears just in the top-level list.
  for (const Node& c : children_of(root)) {
    top.push_back(c.key);
    if (c.key != L"StringFileInfo") continue;
    for (const Node& t : children_of(c)) {
      tables.push_back(t.key);
      for (const Node& s : children_of(t)) names.push_back(s.key);
    }
  }
  EXPECT_EQ(top, (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
  EXPECT_EQ(tables, (std::vector<std::wstring>{L"000004b0"}));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"CompanyName", L"FileDescription", L"FileVersion",
                                              L"ProductName", L"ProductVersion"}));
}

TEST_F(Resources, IconGroupOfSixPngIconsInOrder) {
  const std::vector<unsigned char> group = resource(RT_GROUP_ICON, kIconGroup);
  // A group is a 6-byte header plus one 14-byte entry per image, so six images make 90 bytes.
  ASSERT_EQ(group.size(), 6U + 6U * 14U);
  WORD reserved, type, count;
  std::memcpy(&reserved, group.data(), 2);
  std::memcpy(&type, group.data() + 2, 2);
  std::memcpy(&count, group.data() + 4, 2);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(type, 1);
  ASSERT_EQ(count, 6);

  // The committed icon file holds the same images in the same order.
  const std::vector<unsigned char> ico = read_file(source_path("backend/icons/icon.ico"));
  // An icon file's directory uses 16-byte entries instead, holding each image's byte count at
  // offset 8 and its file offset at 12.
  ASSERT_GE(ico.size(), 6U + 6U * 16U);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kSizes[i]);
    // Entry i starts after the 6-byte header at 6 + 14*i; its width and height are single bytes.
    const unsigned char* e = group.data() + 6 + i * 14;
    WORD planes, bits, id;
    DWORD bytes;
    std::memcpy(&planes, e + 4, 2);
    std::memcpy(&bits, e + 6, 2);
    std::memcpy(&bytes, e + 8, 4);
    std::memcpy(&id, e + 12, 2);
    EXPECT_EQ(e[0], kSizes[i] % 256);  // 256 is written as 0
    EXPECT_EQ(e[1], kSizes[i] % 256);
    EXPECT_EQ(planes, 1);
    EXPECT_EQ(bits, 32);
    // Ids run from 1 to 6 in kSizes order, so the third entry, 24 pixels, must be icon 3.
    EXPECT_EQ(id, i + 1);

    const std::vector<unsigned char> icon = resource(RT_ICON, id);
    ASSERT_EQ(icon.size(), bytes);
    // 33 bytes covers the 8-byte signature and the whole IHDR chunk: a 4-byte length, a 4-byte
    // type, 13 data bytes and a 4-byte CRC.
    ASSERT_GE(icon.size(), 33U);
    EXPECT_EQ(std::memcmp(icon.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(icon.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(be32(icon.data() + 16), kSizes[i]);
    EXPECT_EQ(be32(icon.data() + 20), kSizes[i]);
    EXPECT_EQ(icon[24], 8);  // bits per channel
    EXPECT_EQ(icon[25], 6);  // RGBA

    DWORD file_bytes, offset;
    std::memcpy(&file_bytes, ico.data() + 6 + i * 16 + 8, 4);
    std::memcpy(&offset, ico.data() + 6 + i * 16 + 12, 4);
    ASSERT_LE(std::size_t{offset} + file_bytes, ico.size());
    // Each image must equal, byte for byte, the one at the same index in the committed icon file.
    EXPECT_EQ(icon,
              std::vector<unsigned char>(ico.begin() + offset, ico.begin() + offset + file_bytes));
  }
  // No seventh icon exists.
  EXPECT_TRUE(resource(RT_ICON, 7).empty());
}

TEST_F(Resources, ManifestExactlyAsWritten) {
  // Type 24 is RT_MANIFEST; its bytes must match the source file exactly, with nothing added or
  // re-encoded.
  const std::vector<unsigned char> manifest = resource(MAKEINTRESOURCEW(24), 1);
  EXPECT_EQ(manifest, read_file(source_path("backend/resources/talvo-windows.manifest")));
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  // Neither an execution level nor DPI awareness may be declared.
  EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(text.find("dpiAware"), std::string::npos);
}

// Each callback returns TRUE to keep enumerating; out carries the vector's address through the
// LONG_PTR, so one language is pushed for each resource and language it exists under.
BOOL CALLBACK collect_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}
BOOL CALLBACK collect_name(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR out) {
  EnumResourceLanguagesW(m, type, name, collect_language, out);
  return TRUE;
}
BOOL CALLBACK collect_type(HMODULE m, LPWSTR type, LONG_PTR out) {
  EnumResourceNamesW(m, type, collect_name, out);
  return TRUE;
}

TEST_F(Resources, EveryResourceIsEnglishUs) {
  std::vector<WORD> languages;
  EnumResourceTypesW(module_, collect_type, reinterpret_cast<LONG_PTR>(&languages));
  // The version block, the group, six icons and the manifest.
  EXPECT_EQ(languages.size(), 9U);
  for (const WORD l : languages) EXPECT_EQ(l, kLanguage);
}

}  // namespace
