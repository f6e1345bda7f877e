/*
 * Parses and checks an application's textual settings: semantic versions, http and https URLs, and
 * the application config as a whole. SemVer::parse cuts off the build suffix, then the pre-release
 * suffix, then reads three dot-separated numbers, and to_string writes them back in the same
 * shape. Url::parse splits the text into scheme, authority, path and query, lowercases the scheme
 * and host, and drops any fragment; to_string rebuilds the URL from those parts. validate checks
 * the identifier, then the window labels, then their parents, and returns the first problem it
 * finds.
 */
#include "weft/config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "ascii_text.hpp"

namespace weft {
namespace {

// Plain ASCII tests that do not depend on the locale, unlike the <cctype> functions.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A numeric identifier of a version: digits without a leading zero.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // Rejects empty text and a leading zero, so "0" passes but "01" does not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  if (!std::all_of(s.begin(), s.end(), is_digit)) return false;
  // from_chars reports a value that does not fit in 64 bits as out of range, and that fails here.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release ones without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // When no dot remains, the length is npos, so substr takes the rest of the text and the last
    // part needs no separate handling.
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part rejects a leading, trailing or doubled dot, such as in "a..b".
    if (part.empty()) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return is_alnum(c) || c == '-'; })) {
      return false;
    }
    // Only all-digit pre-release parts must avoid a leading zero: "01" fails there, while "0a"
    // passes, and so does a build part "01".
    if (numeric_rule && std::all_of(part.begin(), part.end(), is_digit) && part.size() > 1 &&
        part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const auto fail = [&] {
    return Error{"invalid semantic version: \"" + std::string(text) + "\""};
  };
  SemVer v;
  std::string_view rest = text;
  // The build is cut at the first '+' before the pre-release is looked for, so a '-' inside the
  // build stays in it. "1.2.3-rc.1+b-5" gives build "b-5" and pre-release "rc.1".
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail();
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return fail();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<Url> Url::parse(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return Error{"invalid URL \"" + std::string(text) + "\": " + std::string(why)};
  };
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return fail("no scheme");
  for (char c : text.substr(0, colon)) url.scheme.push_back(ascii::to_lower(c));
  if (url.scheme != "http" && url.scheme != "https") return fail("the scheme is not http or https");
  std::string_view rest = text.substr(colon + 3);
  // The authority ends at the first '/', '?' or '#', so a query may follow the host directly, and
  // the path then defaults to "/".
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not allowed");
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets, and only a colon right after ']' starts the port.
  // For any other host, the last colon splits the host from the port.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("text after the IPv6 address");
      port = after.substr(1);
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return fail("no host");
  for (char c : host) {
    if (!(is_alnum(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':')) {
      return fail("invalid character in the host");
    }
    url.host.push_back(ascii::to_lower(c));
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 ||
        !std::all_of(port.begin(), port.end(), is_digit)) {
      return fail("invalid port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  // The fragment is dropped before the query is split, so a '?' after '#' is ignored; to_string
  // never writes a fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  url.path = rest.empty() ? "/" : std::string(rest);
  // Path and query must be printable ASCII with no spaces. Percent-escapes are kept as they are
  // and not decoded.
  for (char c : url.path + url.query) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return fail("invalid character in the path or query");
    }
  }
  return url;
}

std::string Url::to_string() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  s += path;
  if (!query.empty()) s += "?" + query;
  return s;
}

Result<void> validate(const AppConfig& config) {
  const std::string& id = config.identifier;
  // The identifier must be non-empty and made of letters, digits, '-' and '.', with no dot at
  // either end and no two dots in a row. "com.example.app" passes and "com..app" fails.
  bool id_ok =
      !id.empty() && id.front() != '.' && id.back() != '.' && id.find("..") == std::string::npos &&
      std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.'; });
  if (!id_ok) return Error{"invalid application identifier \"" + id + "\""};
  std::set<std::string> labels;
  for (const auto& w : config.windows) {
    if (w.label.empty()) return Error{"a window has an empty label"};
    // Labels must be non-empty and unique; insert's second member is false for a repeated label.
    if (!labels.insert(w.label).second) {
      return Error{"the window label \"" + w.label + "\" is used more than once"};
    }
  }
  // All labels are collected before this pass, so a parent may be declared after its child.
  for (const auto& w : config.windows) {
    // A window may not name itself as its parent, and the parent must be one of the collected
    // labels.
    if (w.parent && (*w.parent == w.label || !labels.count(*w.parent))) {
      return Error{"the window \"" + w.label + "\" names an unknown parent \"" + *w.parent + "\""};
    }
  }
  return {};
}

}  // namespace weft
