#pragma once
// The embedded page files and how requests for the application's own origin are answered.
//
// The build compresses every file of the page's build output as one Brotli stream and writes an
// AssetTable into the executable's constant data, placed by a perfect hash over the request
// paths. The AssetProvider looks entries up and decompresses them; serve_asset turns a request
// into a response record that the web view host and the loopback host each send their own way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "weft/perfect_hash.hpp"

namespace weft {

// The origin that the page is served from. Never changes: the page's local storage belongs to it.
inline constexpr std::string_view APPLICATION_ORIGIN = "http://weft.localhost";

// One embedded file: its request path ("/" + path in the build output) and its Brotli stream.
// A slot that holds no file has an empty key.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> compressed;
  std::size_t plain_size = 0;  // the decompressed size, a hint for the output buffer
};

// A read-only view of a generated table.
struct AssetTable {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;  // per bucket
  std::span<const AssetEntry> slots;

  // The entry stored under exactly this key, or null. One probe; allocates nothing.
  constexpr const AssetEntry* find(std::string_view key) const noexcept {
    if (key.empty() || slots.empty() || displacements.empty()) return nullptr;
    const std::uint64_t h = perfect_hash::key_hash(key, seed);
    const std::uint32_t d = displacements[perfect_hash::bucket_of(h, displacements.size())];
    const AssetEntry& e = slots[perfect_hash::slot_of(h, d, slots.size())];
    return e.key == key ? &e : nullptr;
  }
};

// A table without entries: what a provider serves when a build embeds no page.
inline constexpr AssetTable NO_ASSETS{};

// Decompresses one whole Brotli stream through 4096-byte working buffers into a fresh buffer.
// Nothing when the stream is damaged, truncated or followed by further bytes.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stream,
                                                            std::size_t size_hint = 0);

class AssetProvider {
 public:
  explicit AssetProvider(const AssetTable& table) noexcept : table_(&table) {}

  const AssetTable& table() const noexcept { return *table_; }
  // The compressed entry under this exact key, or null.
  const AssetEntry* find(std::string_view key) const noexcept { return table_->find(key); }
  // The decompressed bytes under this exact key; nothing when there is no such entry or its
  // stream does not decompress. Every call decompresses again: nothing is cached.
  std::optional<std::vector<unsigned char>> get(std::string_view key) const;

 private:
  const AssetTable* table_;
};

// What the application origin answers.
struct AssetResponse {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::vector<unsigned char> body;

  // The value of the first header of this name (ASCII case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const noexcept;
};

// The path part of a request target or an absolute URL (scheme and authority dropped); the
// query and the fragment stay.
std::string_view request_path_of(std::string_view url) noexcept;

// The name that a request stands for: query and fragment dropped, one trailing "/" dropped,
// percent-decoded, one leading "/" removed; an empty result is "index.html".
std::string asset_name_of(std::string_view url);

// The type that the bytes announce themselves (HTML, images, fonts, media, archives...); a
// verdict of plain text does not count and gives nothing.
std::optional<std::string_view> sniff_content_type(std::span<const unsigned char> bytes) noexcept;
// The type that the file name's extension names; "application/octet-stream" when unknown.
std::string_view content_type_of_extension(std::string_view name) noexcept;
// The type served for a file: sniffed from the bytes, else from the extension.
std::string_view content_type_of(std::string_view name,
                                 std::span<const unsigned char> bytes) noexcept;

// Answers a request for the application origin from the provider: the first of the name, the
// name + ".html", the name + "/index.html" and "index.html" that is stored and decompresses, with
// status 200, its content type and "Access-Control-Allow-Origin" naming the origin. Status 500
// only when not even "index.html" can be produced. No "Content-Security-Policy" header is sent.
AssetResponse serve_asset(const AssetProvider& provider, std::string_view url,
                          std::string_view origin = APPLICATION_ORIGIN);

}  // namespace weft
