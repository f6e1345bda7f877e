#!/usr/bin/env bash
# Prints the deb-src entry (deb822) for the main component of the Debian release RELEASE, taken
# from the machine's own apt sources: the archive address and the signing key of the first
# enabled `deb` entry that lists RELEASE itself as a suite and the component main, so that a
# mirror, or another release, is used for the source packages as it is for the binary ones.
# Suites such as RELEASE-updates or RELEASE-security never match.
#
#   deb-src-entry.sh RELEASE [APT_ETC]
#
# APT_ETC (default /etc/apt) holds sources.list and sources.list.d; they are read in apt's order
# (sources.list, then sources.list.d/*.list and *.sources by name), one-line entries from the
# .list files and deb822 stanzas from the .sources files. Exit code 1, with the reason on standard
# error, when no entry fits.
set -euo pipefail

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ] || [ -z "$1" ]; then
  echo "usage: deb-src-entry.sh RELEASE [APT_ETC]" >&2
  exit 2
fi
release="$1"
etc="${2:-/etc/apt}"

files=()
[ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
for f in "$etc"/sources.list.d/*; do
  case "$f" in
    *.list | *.sources) [ -f "$f" ] && files+=("$f") ;;
  esac
done

entry=""
if [ "${#files[@]}" -gt 0 ]; then
  entry="$(LC_ALL=C awk -v release="$release" '
    function has(list, word,    n, i, parts) {
      n = split(trim(list), parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] == word) return 1
      return 0
    }
    function first(list,    parts) {
      split(trim(list), parts, /[ \t]+/)
      return parts[1]
    }
    # One entry of either format; the first that fits is printed, once.
    function consider(types, uris, suites, components, enabled, signed_by,    uri) {
      if (done || !has(types, "deb")) return
      if (tolower(enabled) ~ /^(no|false|off|without|disable)$/) return
      if (!has(suites, release) || !has(components, "main")) return
      uri = first(uris)
      if (uri == "" || uri ~ /^cdrom:/) return
      print "Types: deb-src"
      print "URIs: " uri
      print "Suites: " release
      print "Components: main"
      # A key written out in the stanza itself keeps its continuation lines.
      if (signed_by ~ /^\n/) print "Signed-By:" signed_by
      else if (signed_by != "") print "Signed-By: " signed_by
      done = 1
    }
    function trim(s) {
      sub(/^[ \t]+/, "", s)
      sub(/[ \t]+$/, "", s)
      return s
    }
    function flush_stanza() {
      if (in_stanza)
        consider(f["types"], f["uris"], f["suites"], f["components"], f["enabled"], f["signed-by"])
      in_stanza = 0
      split("", f)
      field = ""
    }
    # A one-line entry: TYPE [OPTIONS] URI SUITE [COMPONENT...], "#" starting a comment.
    function one_line(line,    options, n, w, i, components, signed_by, opt) {
      sub(/#.*/, "", line)
      line = trim(line)
      if (line == "") return
      options = ""
      if (match(line, /^[^ \t]+[ \t]+\[[^]]*\]/)) {
        options = substr(line, 1, RLENGTH)
        line = substr(line, 1, index(line, "[") - 1) substr(line, RLENGTH + 1)
        sub(/^[^[]*\[/, "", options)
        sub(/\]$/, "", options)
      }
      n = split(line, w, /[ \t]+/)
      if (n < 3) return
      components = ""
      for (i = 4; i <= n; i++) components = components " " w[i]
      signed_by = ""
      n = split(options, opt, /[ \t]+/)
      for (i = 1; i <= n; i++) {
        if (tolower(opt[i]) ~ /^signed-by=/) signed_by = substr(opt[i], 11)
      }
      consider(w[1], w[2], w[3], components, "yes", signed_by)
    }
    FNR == 1 { flush_stanza() }
    FILENAME ~ /\.list$/ { one_line($0); next }
    # deb822: stanzas apart by blank lines, "#" lines as comments, continuation lines indented.
    /^[ \t]*$/ { flush_stanza(); next }
    /^#/ { next }
    /^[ \t]/ {
      if (field == "") next
      if (field == "signed-by") f[field] = f[field] "\n" $0
      else f[field] = f[field] " " trim($0)
      next
    }
    {
      in_stanza = 1
      colon = index($0, ":")
      if (colon == 0) { field = ""; next }
      field = tolower(trim(substr($0, 1, colon - 1)))
      f[field] = trim(substr($0, colon + 1))
    }
    END { flush_stanza() }
  ' "${files[@]}")"
fi

if [ -z "$entry" ]; then
  echo "no enabled deb entry for release $release with component main in the apt sources of $etc" >&2
  exit 1
fi
printf '%s\n' "$entry"
