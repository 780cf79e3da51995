#!/usr/bin/env bash
# The library's layers run one way: a file includes only headers of its own
# layer and of the layers below it, top to bottom
#   api/, bindings/c/, include/quorvex/  >  transactions/  >  links/  >  core/  >  platform/
# and the installed headers include only each other; the programs beside
# the library (tools/, bench/) use it as any user does, through its
# installed headers alone. Names every include that breaks this and fails.
set -euo pipefail
REPO=${REPO:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$REPO"

find api bindings/c transactions links core platform include -type f \
     \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) | sort |
  xargs awk '
    function rank(p) {
      if (p ~ /^(api|bindings|include|quorvex)\//) return 0
      if (p ~ /^transactions\//) return 1
      if (p ~ /^links\//) return 2
      if (p ~ /^core\//) return 3
      if (p ~ /^platform\//) return 4
      return -1
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      match($0, /"[^"]*"/)
      inc = substr($0, RSTART + 1, RLENGTH - 2)
      why = ""
      if (rank(inc) < 0) why = "no part of the library"
      else if (rank(inc) < rank(FILENAME)) why = "in a higher layer"
      else if (FILENAME ~ /^include\// && inc !~ /^quorvex\//) why = "not installed"
      if (why != "") {
        printf "%s:%d: includes %s, %s\n", FILENAME, FNR, inc, why
        bad = 1
      }
    }
    END { exit bad }'

find tools bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) | sort |
  xargs awk '
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      match($0, /"[^"]*"/)
      inc = substr($0, RSTART + 1, RLENGTH - 2)
      if (inc ~ /^(api|bindings|transactions|links|core|platform)\//) {
        printf "%s:%d: includes %s, a part of the library that is not installed\n", FILENAME, FNR, inc
        bad = 1
      }
    }
    END { exit bad }'
echo "layers: no include runs upward, and the tools and the bench use the installed headers alone"
