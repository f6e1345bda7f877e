/*
 * Serves the embedded, Brotli-compressed page files. serve_asset turns a request URL into an asset
 * name and tries several keys for it through AssetProvider::get, which finds the entry and
 * decompresses it. The body's content type is sniffed from its first bytes, or else taken from the
 * name's extension. When no key matches, it falls back to index.html and only then answers 500.
 */
#include "weft/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "ascii_text.hpp"

namespace weft {
namespace {

// Size both of each input slice handed to the decoder and of the output buffer that each decoder
// step fills.
constexpr std::size_t kWorkingBuffer = 4096;

// Lets unique_ptr destroy the decoder instance on every return path of brotli_decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

// The bounds are checked first, so a short buffer never matches; e.g. 3 bytes can never match
// "GIF87a".
bool starts_with_bytes(std::span<const unsigned char> b, std::size_t at, std::string_view sig) {
  if (b.size() < at + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (b[at + i] != static_cast<unsigned char>(sig[i])) return false;
  }
  return true;
}

constexpr bool is_sniff_space(unsigned char c) noexcept {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// An HTML opening that is followed by a space or ">", compared without regard to case.
bool html_tag_at(std::span<const unsigned char> b, std::size_t at, std::string_view tag) {
  // The +1 is the byte after the tag, which must exist; a buffer ending exactly in "<html" does
  // not match.
  if (b.size() < at + tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (ascii::to_lower(static_cast<char>(b[at + i])) != ascii::to_lower(tag[i])) return false;
  }
  const unsigned char end = b[at + tag.size()];
  return end == ' ' || end == '>';
}

}  // namespace

// Fails on a decoder error, on a truncated stream, or on bytes left over after the stream ends.
// size_hint only reserves capacity; the result's size comes from what the decoder writes.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stream,
                                                            std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(size_hint);
  std::array<std::uint8_t, kWorkingBuffer> buffer;
  std::size_t offset = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = 0;
  for (;;) {
    // A new slice is fed only once the decoder has used up the last one; e.g. 10000 bytes go in as
    // 4096, 4096 and 1808.
    if (avail_in == 0 && offset < stream.size()) {
      next_in = stream.data() + offset;
      avail_in = std::min(kWorkingBuffer, stream.size() - offset);
      offset += avail_in;
    }
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    // Appends the bytes written in this step, up to next_out, before the result is examined, so
    // output from the final step is kept too.
    out.insert(out.end(), buffer.data(), next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input still unread, or with slices never fed, means bytes follow the
        // stream's end.
        if (avail_in != 0 || offset != stream.size()) return std::nullopt;  // bytes after the end
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == stream.size()) return std::nullopt;  // truncated
        break;
      // Loops again with a fresh output buffer; the input not yet read stays in avail_in.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      default:
        return std::nullopt;
    }
  }
}

// Gives nullopt both for an unknown key and for a failed decompression, so a caller cannot tell
// the two apart.
std::optional<std::vector<unsigned char>> AssetProvider::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return brotli_decompress(e->compressed, e->plain_size);
}

// Returns the first header whose name matches without regard to case.
std::optional<std::string_view> AssetResponse::header(std::string_view name) const noexcept {
  for (const auto& [n, v] : headers) {
    if (ascii::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view request_path_of(std::string_view url) noexcept {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos ||
      url.substr(0, scheme).find_first_of("/?#") != std::string_view::npos) {
    return url;
  }
  const std::string_view rest = url.substr(scheme + 3);
  const std::size_t path = rest.find_first_of("/?#");
  return path == std::string_view::npos ? std::string_view{} : rest.substr(path);
}

std::string asset_name_of(std::string_view url) {
  std::string_view path = request_path_of(url);
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = ascii::percent_decode_lenient(path);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = "index.html";
  return name;
}

// Markup is looked for only after leading white space. The binary signatures are matched at fixed
// offsets from the first byte.
std::optional<std::string_view> sniff_content_type(std::span<const unsigned char> b) noexcept {
  // Markup, after leading white space.
  std::size_t at = 0;
  while (at < b.size() && is_sniff_space(b[at])) ++at;
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  // A tag must be followed by a space or '>', so "<BODY>" does not match the earlier "<B".
  for (const std::string_view tag : kHtmlTags) {
    if (html_tag_at(b, at, tag)) return "text/html";
  }
  // Unlike the tags, "<?xml" is matched case-sensitively and needs no following byte.
  if (starts_with_bytes(b, at, "<?xml")) return "text/xml";

  struct Signature {
    std::size_t at;
    std::string_view bytes;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  static constexpr Signature kSignatures[] = {
      {0, "%PDF-"sv, "application/pdf"sv},
      {0, "%!PS-Adobe-"sv, "application/postscript"sv},
      {0, "GIF87a"sv, "image/gif"sv},
      {0, "GIF89a"sv, "image/gif"sv},
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv},
      {0, "\xff\xd8\xff"sv, "image/jpeg"sv},
      {0, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
      {0, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
      {0, "BM"sv, "image/bmp"sv},
      {0, "wOFF"sv, "font/woff"sv},
      {0, "wOF2"sv, "font/woff2"sv},
      {0, "OTTO"sv, "font/otf"sv},
      {0, "ttcf"sv, "font/collection"sv},
      {0, "\x00\x01\x00\x00"sv, "font/ttf"sv},
      {0,
       "\x00"
       "asm"sv,
       "application/wasm"sv},
      {0, "OggS\x00"sv, "application/ogg"sv},
      {0, "ID3"sv, "audio/mpeg"sv},
      {0, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
      {0, "\x1a\x45\xdf\xa3"sv, "video/webm"sv},
      {4, "ftyp"sv, "video/mp4"sv},
      {0, "\x1f\x8b\x08"sv, "application/x-gzip"sv},
      {0, "PK\x03\x04"sv, "application/zip"sv},
      {0, "Rar!\x1a\x07\x00"sv, "application/x-rar-compressed"sv},
  };
  // The first signature that matches wins.
  for (const Signature& s : kSignatures) {
    if (starts_with_bytes(b, s.at, s.bytes)) return s.type;
  }
  // The form type sits at byte 8 of a RIFF container, so at least 12 bytes are required.
  if (starts_with_bytes(b, 0, "RIFF") && b.size() >= 12) {
    if (starts_with_bytes(b, 8, "WEBPVP")) return "image/webp";
    if (starts_with_bytes(b, 8, "WAVE")) return "audio/wave";
    if (starts_with_bytes(b, 8, "AVI ")) return "video/avi";
  }
  if (starts_with_bytes(b, 0, "FORM") && starts_with_bytes(b, 8, "AIFF")) return "audio/aiff";
  return std::nullopt;
}

// Takes the text after the last dot of the last path segment and compares it without regard to
// case; e.g. "a/Font.WOFF2" gives font/woff2. "dir.v2/app" has no dot in "app", so it gives
// application/octet-stream.
std::string_view content_type_of_extension(std::string_view name) noexcept {
  const std::size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = file.substr(dot + 1);
  struct Known {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Known kKnown[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"xml", "text/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wave"},
      {"ogg", "application/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  for (const Known& k : kKnown) {
    if (ascii::iequals(ext, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

std::string_view content_type_of(std::string_view name,
                                 std::span<const unsigned char> bytes) noexcept {
  // Sniffing wins over the name; e.g. a ".txt" file starting "<!DOCTYPE html>" is labelled
  // text/html.
  if (const auto sniffed = sniff_content_type(bytes)) return *sniffed;
  return content_type_of_extension(name);
}

// Tries "/name", then "/name.html", then "/name/index.html", then "/index.html" unless name
// already is it; e.g. "/about" tries all four in that order. Both outcomes echo origin in
// Access-Control-Allow-Origin. A miss answers 500 with an empty body.
AssetResponse serve_asset(const AssetProvider& provider, std::string_view url,
                          std::string_view origin) {
  const std::string name = asset_name_of(url);
  static constexpr std::string_view kIndex = "index.html";
  const std::string_view suffixes[] = {"", ".html", "/index.html"};
  std::string key;
  // 1 for the leading '/' plus 11 for the longest suffix, "/index.html", so building a key never
  // reallocates.
  key.reserve(1 + name.size() + 11);
  const auto attempt = [&](std::string_view base, std::string_view suffix,
                           AssetResponse& out) -> bool {
    key.assign("/").append(base).append(suffix);
    auto bytes = provider.get(key);
    if (!bytes) return false;
    out.status = 200;
    // The type is judged from the key that matched, suffix included.
    out.headers.emplace_back("Content-Type", std::string(content_type_of(key, *bytes)));
    out.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    out.body = std::move(*bytes);
    return true;
  };
  AssetResponse response;
  for (const std::string_view suffix : suffixes) {
    if (attempt(name, suffix, response)) return response;
  }
  // An unmatched name therefore gets the index page's body with status 200.
  if (name != kIndex && attempt(kIndex, "", response)) return response;
  response.status = 500;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  return response;
}

}  // namespace weft
