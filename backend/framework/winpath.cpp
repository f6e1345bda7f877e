/*
 * Splits a Windows path text into a root, found by root(), and the parts after it, found by
 * components(), and builds every result from that pair, written with "\". normalize() folds "."
 * and ".." over the parts, join() glues the parts and then normalizes them, and dirname, basename
 * and extname read the parts.
 */
#include "winpath.hpp"

namespace weft::winpath {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Runs of separators are skipped, so no empty part comes out: "a//b/" gives "a" and "b", and "" or
// "\\\" gives none.
std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !is_sep(rest[i])) ++i;
    if (i > start) out.push_back(rest.substr(start, i - start));
  }
  return out;
}

std::string written_root(std::string_view r) {
  std::string out(r);
  for (auto& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const auto r = root(path);
  const auto parts = components(path.substr(r.size()));
  return parts.empty() ? std::string_view() : parts.back();
}

}  // namespace

std::string_view root(std::string_view p) {
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    // \\server\share\ : the server and share names belong to the root.
    std::size_t i = 2;
    // For "\\srv\share\x" the first pass stops on the "\" after "srv" and steps over it, the
    // second stops on the "\" after "share", and the step below takes that one too, giving
    // "\\srv\share\"; "\\srv" alone gives "\\srv".
    for (int part = 0; part < 2; ++part) {
      while (i < p.size() && !is_sep(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    if (i < p.size()) ++i;  // the separator after the share
    return p.substr(0, i);
  }
  // "C:\x" gives the three-character root "C:\", while "C:x" gives only "C:".
  if (is_drive(p)) return p.substr(0, p.size() >= 3 && is_sep(p[2]) ? 3 : 2);
  if (!p.empty() && is_sep(p[0])) return p.substr(0, 1);
  return {};
}

bool is_absolute(std::string_view p) {
  const auto r = root(p);
  if (r.size() >= 2 && is_sep(r[0]) && is_sep(r[1])) return true;
  return r.size() == 3 && is_drive(r);
}

std::string normalize(std::string_view path) {
  const auto r = root(path);
  std::vector<std::string_view> kept;
  for (const auto part : components(path.substr(r.size()))) {
    if (part == ".") continue;
    if (part == "..") {
      // Under a root a surplus ".." is dropped, so "C:\..\a" gives "C:\a"; "../../a" keeps both,
      // since a kept ".." is never cancelled.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (r.empty()) {
        kept.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = written_root(r);
  // A UNC root read from "\\srv\share" lacks its last "\"; adding it here keeps the first part
  // from running into the share name.
  if (out.size() >= 3 && out[0] == '\\' && out[1] == '\\' && out.back() != '\\') out += '\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string acc;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (is_absolute(part) || (!root(part).empty() && acc.empty())) {
      acc = part;
    } else if (!root(part).empty() && root(part) == "\\") {
      // "\x" keeps the drive of what came before.
      acc = std::string(root(acc).substr(0, is_drive(acc) ? 2 : 0)) + part;
    } else {
      // No "\" goes after a separator or after a bare drive, so {"C:", "a"} gives "C:a" and
      // {"C:\x", "y"} gives "C:\x\y".
      if (!acc.empty() && !is_sep(acc.back()) && !(acc.size() == 2 && is_drive(acc))) {
        acc += '\\';
      }
      acc += part;
    }
  }
  return normalize(acc);
}

std::string dirname(std::string_view path) {
  const auto r = root(path);
  const auto parts = components(path.substr(r.size()));
  if (parts.size() <= 1) return r.empty() ? "." : written_root(r);
  std::string out = written_root(r);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_component(path);
  if (ext && !ext->empty() && name.size() > ext->size() &&
      name.substr(name.size() - ext->size()) == *ext) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

std::optional<std::string> extname(std::string_view path) {
  const auto name = last_component(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace weft::winpath
