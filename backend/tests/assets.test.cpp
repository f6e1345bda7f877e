// The embedded asset table and the serving of the application origin.

#include "weft/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "context.hpp"

namespace weft_test {
// The table the generator wrote from the fixture folder. It is compiled into this test binary
// under the namespace and name that run_generator also passes as --namespace and --name.
extern const weft::AssetTable FIXTURE_ASSETS;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// TALVO_TEST_DATA_DIR comes from the build. Served bodies are compared byte for byte with the
// files below this folder.
const fs::path kFixtureDist = fs::path(TALVO_TEST_DATA_DIR) / "assets-dist";

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compresses at quality 11, Brotli's highest, with a 22-bit window. The buffer is 16 bytes larger
// than the encoder's bound, and it is shrunk to the size the encoder reports writing.
Bytes compress(std::string_view plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A table assembled at run time the way the generator lays it out.
class RuntimeTable {
 public:
  // A std::map iterates in key order, and both loops walk it the same way. So the i-th key given
  // to build is also the i-th entry placed through slot_of_key[i].
  explicit RuntimeTable(std::map<std::string, Bytes> entries) : data_(std::move(entries)) {
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : data_) keys.push_back(k);
    auto layout = weft::perfect_hash::build(keys);
    EXPECT_TRUE(layout.has_value());
    displacements_ = layout->displacements;
    slots_.resize(layout->slot_count);
    std::size_t i = 0;
    for (const auto& [k, v] : data_) slots_[layout->slot_of_key[i++]] = {k, v, 0};
    table_ = {layout->seed, displacements_, slots_};
  }
  const weft::AssetTable& table() const { return table_; }

 private:
  std::map<std::string, Bytes> data_;
  std::vector<std::uint32_t> displacements_;
  std::vector<weft::AssetEntry> slots_;
  weft::AssetTable table_;
};

// Each URL must be answered 200 with the fixture file named in its case. A path that matches
// nothing falls back to index.html, so a case expecting index.html for an odd URL shows that the
// URL matched no file.
TEST(AssetServing, RequestPathsOfTheFixturePage) {
  const weft::AssetProvider provider(weft_test::FIXTURE_ASSETS);
  struct Case {
    const char* url;
    const char* served;  // file of the fixture folder
    const char* type;
  };
  const Case cases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/index.html/", "index.html", "text/html"},
      {"/index", "index.html", "text/html"},
      {"/favicon.ico", "index.html", "text/html"},
      {"/some/route/of/the/page", "index.html", "text/html"},
      {"/assets/index-Ci6ZD0QB.js", "assets/index-Ci6ZD0QB.js", "text/javascript"},
      {"/assets/index-Ci6ZD0QB.js?v=3#top", "assets/index-Ci6ZD0QB.js", "text/javascript"},
      {"/assets/index-Ci6ZD0QB.js#frag?not-a-query", "assets/index-Ci6ZD0QB.js", "text/javascript"},
      {"/assets/index%2DCi6ZD0QB.js", "assets/index-Ci6ZD0QB.js", "text/javascript"},
      {"/assets/index%2dCi6ZD0QB.js", "assets/index-Ci6ZD0QB.js", "text/javascript"},
      {"/assets%2Findex-CUF_SD8A.css", "assets/index-CUF_SD8A.css", "text/css"},
      {"/%61ssets/index-CUF_SD8A.css", "assets/index-CUF_SD8A.css", "text/css"},
      {"/assets/index-CUF_SD8A.css/", "assets/index-CUF_SD8A.css", "text/css"},
      {"http://weft.localhost/assets/index-CUF_SD8A.css?x", "assets/index-CUF_SD8A.css",
       "text/css"},
      {"http://weft.localhost", "index.html", "text/html"},
      // Escapes decode after the query is cut, so an escaped "?" is part of the name.
      {"/assets/index-Ci6ZD0QB.js%3Fv=3", "index.html", "text/html"},
      // Malformed escapes stay literal.
      {"/assets/index-Ci6ZD0QB.js%", "index.html", "text/html"},
      {"/assets/index%2-Ci6ZD0QB.js", "index.html", "text/html"},
      {"/assets/index%zzCi6ZD0QB.js", "index.html", "text/html"},
      {"/assets/index-Ci6ZD0QB.js%00", "index.html", "text/html"},
      // The three candidates after the name itself.
      {"/about", "about.html", "text/html"},
      {"/about.html", "about.html", "text/html"},
      {"/docs", "docs/index.html", "text/html"},
      {"/docs/", "docs/index.html", "text/html"},
      // Only one trailing "/" is dropped, only one leading "/" removed.
      {"/docs//", "index.html", "text/html"},
      // The trailing "/" is dropped before decoding: an escaped one stays.
      {"/docs%2F", "index.html", "text/html"},
      {"//about.html", "index.html", "text/html"},
  };
  // Every answer carries exactly two headers, the content type and the allowed origin, and never a
  // content security policy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const weft::AssetResponse r = weft::serve_asset(provider, c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, read_file(kFixtureDist / c.served));
    EXPECT_EQ(r.header("content-type").value_or("<none>"), c.type);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin").value_or("<none>"), "http://weft.localhost");
    EXPECT_FALSE(r.header("Content-Security-Policy").has_value());
    EXPECT_EQ(r.headers.size(), 2U);
  }
}

// Keys are the path relative to the fixture folder, with forward slashes and one leading "/". The
// absent list shows that look-up is exact: no case folding, no trimming, and no match without the
// leading slash.
TEST(AssetServing, GeneratedTableHoldsEveryFileOnce) {
  const weft::AssetTable& t = weft_test::FIXTURE_ASSETS;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFixtureDist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(e.path(), kFixtureDist).generic_string();
    SCOPED_TRACE(key);
    const weft::AssetEntry* entry = t.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    const Bytes plain = read_file(e.path());
    EXPECT_EQ(entry->plain_size, plain.size());
    EXPECT_EQ(weft::AssetProvider(t).get(key), plain);
  }
  // A minimal table: one slot per file.
  EXPECT_EQ(t.slots.size(), files);
  for (const char* absent : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML",
                             "/assets/", "/assets/index-ci6zd0qb.js"}) {
    EXPECT_EQ(t.find(absent), nullptr) << absent;
  }
}

// Sizes from 1 to 1000 check that the layout is minimal, with exactly one slot per key, whatever
// the key count.
TEST(PerfectHash, EveryKeyInItsOwnSlotAndNonKeysRejected) {
  for (const std::size_t n : {1U, 2U, 3U, 7U, 64U, 1000U}) {
    SCOPED_TRACE(n);
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < n; ++i)
      owned.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    const auto layout = weft::perfect_hash::build(keys);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->slot_count, n);
    // The slot that a look-up computes is exactly where the key was placed: one probe.
    std::vector<int> owner(layout->slot_count, -1);
    // Rebuilds the look-up path from its parts: hash with the seed, take the bucket's
    // displacement, then compute the slot. That slot must be where build placed the key, and no
    // two keys may share it.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t h = weft::perfect_hash::key_hash(keys[i], layout->seed);
      const auto d =
          layout->displacements[weft::perfect_hash::bucket_of(h, layout->displacements.size())];
      const std::size_t s = weft::perfect_hash::slot_of(h, d, layout->slot_count);
      EXPECT_EQ(s, layout->slot_of_key[i]);
      EXPECT_EQ(owner[s], -1) << "two keys in slot " << s;
      owner[s] = static_cast<int>(i);
    }
    // Same keys, same layout.
    const auto again = weft::perfect_hash::build(keys);
    EXPECT_EQ(again->seed, layout->seed);
    EXPECT_EQ(again->displacements, layout->displacements);
    EXPECT_EQ(again->slot_of_key, layout->slot_of_key);

    std::map<std::string, Bytes> entries;
    for (const auto& k : owned) entries[k] = to_bytes(k);
    RuntimeTable rt(entries);
    for (const auto& k : owned) {
      const weft::AssetEntry* e = rt.table().find(k);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->key, k);
    }
    // Two hundred names outside the key set must all miss. A look-up that lands on an occupied
    // slot must still refuse a different key.
    for (std::size_t i = 0; i < 200; ++i) {
      EXPECT_EQ(rt.table().find("/assets/other-" + std::to_string(i) + ".js"), nullptr);
    }
  }
  // A repeated key makes build fail. An empty key list still gives a layout, and a
  // default-constructed table finds nothing.
  const std::string_view dup[] = {"/a", "/b", "/a"};
  EXPECT_FALSE(weft::perfect_hash::build(dup).has_value());
  const auto empty = weft::perfect_hash::build({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(weft::AssetTable{}.find("/index.html"), nullptr);
}

// Each of the four broken streams must fail to decompress. The truncated one lacks its last byte;
// the trailing one has an extra zero byte after a complete stream.
TEST(AssetServing, BrokenStreamsCountAsNotFound) {
  const std::string page = "<!doctype html><title>page</title>";
  Bytes truncated = compress(page);
  truncated.pop_back();
  Bytes trailing = compress(page);
  trailing.push_back(0x00);
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case broken[] = {
      {"garbage", to_bytes("not a brotli stream at all, not at all")},
      {"truncated", truncated},
      {"trailing bytes", trailing},
      {"empty", {}},
  };
  EXPECT_EQ(weft::brotli_decompress(compress(page)), to_bytes(page));
  for (const Case& c : broken) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(weft::brotli_decompress(c.stream).has_value());
    // A broken name falls through to the next candidate...
    RuntimeTable rt({{"/index.html", compress("<html>index</html>")},
                     {"/page", c.stream},
                     {"/page.html", compress(page)},
                     {"/bad.html", c.stream}});
    const weft::AssetProvider provider(rt.table());
    weft::AssetResponse r = weft::serve_asset(provider, "/page");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, to_bytes(page));
    // ...down to "index.html".
    r = weft::serve_asset(provider, "/bad");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, to_bytes("<html>index</html>"));

    // Only when "index.html" itself cannot be served is the answer 500.
    RuntimeTable no_index({{"/index.html", c.stream}, {"/page.html", compress(page)}});
    const weft::AssetProvider p2(no_index.table());
    for (const char* url : {"/", "/index.html", "/missing", "/bad"}) {
      r = weft::serve_asset(p2, url);
      EXPECT_EQ(r.status, 500) << url;
      EXPECT_TRUE(r.body.empty());
      EXPECT_FALSE(r.header("Content-Security-Policy").has_value());
    }
    EXPECT_EQ(weft::serve_asset(p2, "/page").status, 200);
  }
  // A table with no index.html entry at all also answers 500 for "/".
  RuntimeTable nothing({{"/other", compress("x")}});
  EXPECT_EQ(weft::serve_asset(weft::AssetProvider(nothing.table()), "/").status, 500);
}

// Builds about 300 KB of varied text, so the decompressed output is larger than one working buffer
// and must be joined across several.
TEST(AssetServing, LargeFileDecompressesAcrossWorkingBuffers) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i * 2654435761U) + "\n";
  RuntimeTable rt({{"/index.html", compress("<html></html>")}, {"/big.js", compress(big)}});
  const weft::AssetResponse r = weft::serve_asset(weft::AssetProvider(rt.table()), "/big.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, to_bytes(big));
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/javascript");
}

// A recognised byte signature decides over the name, so a PNG header in x.txt is an image. Text
// with no signature leaves the extension to decide, matched case-blind and taken after the last
// dot of the last path part. So archive.tar.js is JavaScript, while a dot in a folder name gives
// no type.
TEST(ContentType, BytesFirstThenExtension) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"index.html", "<!doctype html><html></html>", "text/html"},
      {"x.bin", " \r\n\t<!DOCTYPE HTML>", "text/html"},
      {"x.bin", "<html>", "text/html"},
      {"x.bin", "<!-- note -->", "text/html"},
      {"x.bin", "<P>para", "text/html"},
      {"x.bin", "<p\n", "application/octet-stream"},  // no tag end
      {"x.js", "<pre>", "text/javascript"},           // not a listed tag
      {"x.bin", "<?xml version=\"1.0\"?>", "text/xml"},
      {"x.txt", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"x.css", "GIF89a....", "image/gif"},
      {"x", std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"x", "wOF2....", "font/woff2"},
      {"x", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"x", std::string("RIFF\x10\0\0\0WEBPVP8 ", 15), "image/webp"},
      // Plain text is no verdict: the extension decides.
      {"app.js", "import { a } from './a.js';", "text/javascript"},
      {"app.mjs", "export {}", "text/javascript"},
      {"style.css", "body { margin: 0 }", "text/css"},
      {"STYLE.CSS", "body { margin: 0 }", "text/css"},
      {"app.js", "\xef\xbb\xbf// with a byte order mark", "text/javascript"},
      {"data.json", "{}", "application/json"},
      {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"font.woff2", "", "font/woff2"},
      {"dir.v2/noext", "plain", "application/octet-stream"},
      {"archive.tar.js", "plain", "text/javascript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" / " + c.bytes));
    const Bytes b = to_bytes(c.bytes);
    EXPECT_EQ(weft::content_type_of(c.name, b), c.type);
  }
  // For plain words sniff_content_type gives no answer, and that case is where the extension takes
  // over.
  EXPECT_FALSE(weft::sniff_content_type(to_bytes("just some words")).has_value());
}

// The context built from the fixture table must refer to that very table, compared by address. A
// context built without a page still carries a provider.
TEST(AssetServing, ContextCarriesTheProviderAndTheWindowIcon) {
  const auto context = talvo_windows::build_context(weft::AssetProvider(weft_test::FIXTURE_ASSETS));
  ASSERT_TRUE(context.assets.has_value());
  EXPECT_EQ(&context.assets->table(), &weft_test::FIXTURE_ASSETS);
  EXPECT_EQ(weft::serve_asset(*context.assets, "/").body, read_file(kFixtureDist / "index.html"));
  // Without a page the origin can only answer 500.
  const auto bare = talvo_windows::build_context();
  ASSERT_TRUE(bare.assets.has_value());
  EXPECT_EQ(weft::serve_asset(*bare.assets, "/").status, 500);

  ASSERT_NE(context.default_window_icon, nullptr);
  const weft::Image& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  // Four bytes per pixel at 32 by 32 gives 32 × 32 × 4 = 4096. pixel(x, y) reads at (y × 32 + x) ×
  // 4, so pixel(16, 3) starts at byte 448.
  ASSERT_EQ(icon.rgba.size(), 4096U);
  const auto pixel = [&](int x, int y) {
    const auto* p = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));              // outside the rounded corner
  EXPECT_EQ(pixel(16, 3), (std::vector<int>{0x13, 0x73, 0xe6, 255}));  // the accent background
  EXPECT_EQ(pixel(16, 16), (std::vector<int>{255, 255, 255, 255}));    // the shield
}

// Runs the generator; its exit code.
int run_generator(const fs::path& dist, const fs::path& out, std::string* err = nullptr) {
  // Standard error goes to a file next to the output, the output path plus ".err", so its text can
  // be read after std::system returns. Every path is wrapped in single quotes for the shell.
  const fs::path err_file = fs::path(out).concat(".err");
  const std::string cmd =
      std::string("'") + TALVO_ASSET_TABLE_GEN + "' --dist '" + dist.string() + "' --output '" +
      out.string() + "' --namespace weft_test --name FIXTURE_ASSETS 2>'" + err_file.string() + "'";
  // The raw value of std::system is returned, so callers only compare it with zero.
  const int rc = std::system(cmd.c_str());
  if (err) {
    const Bytes e = read_file(err_file);
    err->assign(e.begin(), e.end());
  }
  return rc;
}

// Two runs over the fixture and one over a reordered copy must give identical bytes. Those bytes
// must also equal the table source compiled into this test binary.
TEST(AssetTableGenerator, SameInputSameBytes) {
  // The process id keeps this folder apart from other test processes running at the same time. It
  // is removed first in case an earlier run left it behind.
  const fs::path tmp = fs::temp_directory_path() / ("asset-gen-" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  // A copy of the fixture written in the opposite order, so that the folder lists differently.
  const fs::path copy = tmp / "dist";
  std::vector<fs::path> rel;
  for (const auto& e : fs::recursive_directory_iterator(kFixtureDist)) {
    if (e.is_regular_file()) rel.push_back(fs::relative(e.path(), kFixtureDist));
  }
  // Sorting with reverse iterators puts the paths in descending order, so the copies are created
  // last name first.
  std::sort(rel.rbegin(), rel.rend());
  for (const auto& r : rel) {
    fs::create_directories((copy / r).parent_path());
    fs::copy_file(kFixtureDist / r, copy / r);
  }
  ASSERT_EQ(run_generator(kFixtureDist, tmp / "a.cpp"), 0);
  ASSERT_EQ(run_generator(kFixtureDist, tmp / "b.cpp"), 0);
  ASSERT_EQ(run_generator(copy, tmp / "c.cpp"), 0);
  const Bytes a = read_file(tmp / "a.cpp");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, read_file(tmp / "b.cpp"));
  EXPECT_EQ(a, read_file(tmp / "c.cpp"));
  EXPECT_EQ(a, read_file(TALVO_FIXTURE_TABLE_SOURCE));  // what this test was built with

  std::string err;
  // A missing dist folder must fail with a hint to build the page, and must leave no output file
  // behind.
  EXPECT_NE(run_generator(tmp / "no-such-dist", tmp / "d.cpp", &err), 0);
  EXPECT_NE(err.find("npm run build"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "d.cpp"));
  fs::remove(copy / "index.html");
  // A folder without index.html is refused as well, with its own message.
  EXPECT_NE(run_generator(copy, tmp / "e.cpp", &err), 0);
  EXPECT_NE(err.find("has no index.html"), std::string::npos) << err;
  fs::remove_all(tmp);
}

}  // namespace
