#!/usr/bin/env bash
# The guides as a package shows them speak to someone who unpacked the zip:
# no page tells its reader to run cmake or ctest (cmake/wine-run included), to
# take files from build/, or to use any other folder or markdown file of the
# source tree, which the package does not have (scripts/, analyze/,
# README.md, ...). Prints each line that does, with its page.
#   check_packed_pages.sh PACKAGE_DIR SOURCE_DIR
set -euo pipefail
top=$1 source_dir=$2

# The source tree's folders that a package lacks, and the build's.
folders=build
for d in "$source_dir"/*/; do
  d=$(basename "$d")
  case "$d" in docs|examples|build) continue ;; esac
  folders="$folders|$d"
done

fail=0
pages=0
for page in "$top"/docs/*.html; do
  pages=$((pages + 1))
  # One line per line of the page: its number and text, the markup dropped.
  text=$(sed -E 's/<[^>]*>//g; s/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/\&/g' "$page" | cat -n)
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "${page#"$top"/}: tells its reader to run cmake or ctest: $hit"; fail=1
  done < <(grep -iE '(^|[^a-z0-9_-])(cmake|ctest)([^a-z0-9_-]|$)' <<<"$text" || true)
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "${page#"$top"/}: names a file or folder of the source tree or the build: $hit"; fail=1
  done < <(grep -E "(^|[^a-zA-Z0-9_-])($folders)[/\\]|[a-zA-Z0-9_-]\.md([^a-zA-Z0-9_-]|$)" <<<"$text" |
    grep -viE '(^|[^a-z0-9_-])(cmake|ctest)([^a-z0-9_-]|$)' || true)
done
[ "$pages" -gt 0 ] || { echo "no pages in $top/docs"; fail=1; }
[ "$fail" = 0 ] && echo "$pages packed pages speak to the package's reader"
exit $fail
