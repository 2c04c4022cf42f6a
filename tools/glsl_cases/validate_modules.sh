#!/usr/bin/env bash
# Validates every SPIR-V module below a folder with spirv-val for a Vulkan target, with the block layout that zarn's
# devices have. Fails when a module is invalid or when there is none.
# Usage: validate_modules.sh FOLDER TARGET_ENV
set -euo pipefail
folder=$1 target=$2
mapfile -d '' modules < <(find "$folder" -name '*.spv' -print0)
((${#modules[@]})) || { echo "no module below $folder"; exit 1; }
invalid=$(printf '%s\0' "${modules[@]}" |
  xargs -0 -P 4 -n 1 sh -c 'spirv-val --target-env "$0" --scalar-block-layout "$1" >/dev/null 2>&1 || echo "$1"' "$target")
if [[ -n $invalid ]]; then
  while read -r module; do
    echo "invalid: $module"
    { spirv-val --target-env "$target" --scalar-block-layout "$module" 2>&1 || true; } | head -5
  done <<<"$invalid"
  echo "$(wc -l <<<"$invalid") of ${#modules[@]} modules invalid"
  exit 1
fi
echo "${#modules[@]} modules valid for $target"
