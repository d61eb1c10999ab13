#!/usr/bin/env bash
# The C++ sources as .clang-format at the root lays them out: clang-format
# --dry-run --Werror over every tracked C++ file (sources, headers, and the
# header shims without an extension); generated tables (.inc) are left as
# their generator writes them. Fails naming the files to format, and the
# command that formats them. Skipped, with one line saying why, without
# clang-format or outside a git work tree.
set -euo pipefail
cd "$(dirname "$0")/../.."

stage="C++ format"
started=$SECONDS
# Debian 12's clang-format first: another version may lay the same code out otherwise.
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$clang_format" ] ||
  { echo "$stage skipped: clang-format is not installed (apt-get install clang-format-14)"; exit 0; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "$stage skipped: the tracked files are git's to list, and this is no git work tree"; exit 0; }

mapfile -d '' files < <(git ls-files -z -- '*.cc' '*.h' '*.c' 'src/addon/windows-cross-shims/cxx/*')
status=0
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc 2>/dev/null || echo 2)" "$clang_format" --dry-run --Werror 2>&1) || status=$?
version=$("$clang_format" --version | sed -n 's/.*clang-format version \([^ ]*\).*/\1/p')
if [ "$status" -ne 0 ]; then
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
  if [ -z "$unformatted" ]; then
    echo "$report"
    echo "$stage: FAILED: clang-format $version could not check the sources"
  else
    echo "$unformatted" | sed 's/^/  /'
    echo "$stage: FAILED: $(wc -l <<<"$unformatted") of ${#files[@]} files are not formatted as .clang-format says;" \
      "$(basename "$clang_format") -i FILE... formats them"
  fi
  exit 1
fi
echo "$stage: ${#files[@]} C++ files formatted as .clang-format says (clang-format $version); $((SECONDS - started)) s"
