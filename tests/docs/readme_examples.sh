#!/usr/bin/env bash
# Runs every command of the README's "One example per effect" block with
# the build's renderer and plug-ins, writing into a scratch folder, so the
# examples cannot go stale. Usage: readme_examples.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The indented lines after the heading up to the next heading, joined at the
# trailing backslashes, one command a line.
commands="$(awk '/^### One example per effect/ {inside = 1; next}
                 /^#/ {inside = 0}
                 inside && /^    / {sub(/^    +/, ""); printf "%s", $0;
                                     if ($0 ~ /\\$/) printf "\r"; else printf "\n"}' \
              "$source_dir/README.md" | sed 's/\\\r/ /g')"
count=0
failed=0
cd "$source_dir"
while IFS= read -r line; do
  [ -n "$line" ] || continue
  line="${line//build\/host\//$build_dir/host/}"
  line="${line//build\/plugins\//$build_dir/plugins/}"
  line="${line//out\//$scratch/}"
  [[ "$line" == mkdir* ]] && continue  # the scratch folder stands in for out/
  count=$((count + 1))
  if ! output="$(eval "$line --quiet" 2>&1 < /dev/null)"; then
    echo "FAILED: $line"
    echo "$output"
    failed=$((failed + 1))
  fi
done <<< "$commands"
written="$(find "$scratch" -name '*.png' | wc -l)"
echo "$count README renders run, $failed failed, $written pictures written"
[ "$count" -ge 20 ] || { echo "expected an example for each of the twenty effects"; exit 1; }
[ "$failed" -eq 0 ] && [ "$written" -eq "$count" ]
