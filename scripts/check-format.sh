#!/usr/bin/env bash
# Lists the C and C++ files that differ from the checked-in .clang-format and
# fails when there is any. Reformat one with `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
differ=()
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
        differ+=("$file")
    fi
done < <(git ls-files -z -- '*.c' '*.h' '*.cpp')
if ((${#differ[@]})); then
    printf 'differs from .clang-format: %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "format: every file follows .clang-format"
