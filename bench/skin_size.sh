#!/usr/bin/env bash
# Size of the skin: unpacked, as the packed archive the installer embeds, and against
# a reference packing of the same files measured in the same run (xz -9 of a tar).
# The installer executable with its embedded archive must fit 4 MiB; the script prints
# what the archive leaves for the code, and, when given an executable that embeds the
# skin, its stripped size against the budget.
# Usage: bench/skin_size.sh [INSTALLER_EXECUTABLE]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target skin_archive >/dev/null
archive=build/res/skin.7z
budget=$((4 * 1024 * 1024))

unpacked=$(find res/skin -type f -printf '%s\n' | awk '{s += $1} END {print s}')
files=$(find res/skin -type f | wc -l)
packed=$(stat -c %s "$archive")
reference=$(tar -C res -cf - skin | xz -9 -T1 | wc -c)

printf 'skin files           %d\n' "$files"
printf 'unpacked             %d bytes\n' "$unpacked"
printf 'archive (7z, LZMA2)  %d bytes (%.1f%% of unpacked; %.2fx a tar.xz -9 of it: %d bytes)\n' \
  "$packed" "$(echo "100 * $packed / $unpacked" | bc -l)" "$(echo "$packed / $reference" | bc -l)" "$reference"
printf 'left for the executable in 4 MiB: %d bytes\n' $((budget - packed))
if [ $# -ge 1 ]; then
  stripped=$(mktemp)
  trap 'rm -f "$stripped"' EXIT
  strip -o "$stripped" "$1"
  exe=$(stat -c %s "$stripped")
  printf 'stripped %s, skin embedded: %d of %d bytes (%s)\n' "$(basename "$1")" "$exe" "$budget" \
    "$([ "$exe" -le $budget ] && echo within budget || echo OVER BUDGET)"
fi
