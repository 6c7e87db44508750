#!/usr/bin/env bash
# Fails when an include runs back between the folders of a tree: folder A
# includes a header of folder B while B, directly or through other folders,
# includes A. Each folder under the given roots is a node and each quoted
# include of a header in another folder under the roots an edge; every edge
# that lies on such a loop is printed with the include lines that make it.
#
#   scripts/check-include-direction.sh [--graph] ROOT...   (e.g. host/ui host/wizards)
# Roots are paths from the repository's top; --graph prints every folder edge.
set -euo pipefail
cd "$(dirname "$0")/.."

graph=0
if [ "${1:-}" = "--graph" ]; then graph=1; shift; fi
[ $# -gt 0 ] || { echo "usage: $0 [--graph] ROOT..." >&2; exit 2; }
roots=("${@%/}")
for r in "${roots[@]}"; do [ -d "$r" ] || { echo "$0: no folder $r" >&2; exit 2; }; done
pattern=$(IFS='|'; echo "${roots[*]}")

find "${roots[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 grep -HE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($pattern)/" |
  awk -v graph=$graph -v roots="${roots[*]}" '
    function folder(path) { sub(/\/[^\/]*$/, "", path); return path }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      a = folder(file); b = folder(inc)
      if (a == b) next
      node[a] = 1; node[b] = 1
      if (!((a, b) in edge)) { edge[a, b] = 0; reach[a, b] = 1 }
      edge[a, b]++
      lines[a, b] = lines[a, b] "    " file ": #include \"" inc "\"\n"
    }
    END {
      # Which folder reaches which, through any chain of includes.
      for (k in node) for (i in node) if ((i, k) in reach) for (j in node) if ((k, j) in reach) reach[i, j] = 1
      # The edges in order, for a stable report.
      n = 0
      for (e in edge) { key[++n] = e }
      for (i = 2; i <= n; i++) { e = key[i]; for (j = i - 1; j > 0 && key[j] > e; j--) key[j + 1] = key[j]; key[j + 1] = e }
      back = 0
      for (i = 1; i <= n; i++) {
        split(key[i], p, SUBSEP)
        if (graph) print p[1] " -> " p[2] " (" edge[key[i]] ")"
        if ((p[2], p[1]) in reach) {
          back++
          report = report p[1] " includes " p[2] ", which includes it back:\n" lines[key[i]]
        }
      }
      if (back) { printf "%s", report > "/dev/stderr" }
      if (back) exit 1
      print "Includes run one way between the folders of " roots "."
    }'
