#!/usr/bin/env bash
# Fetches the fonts and icons the views ship, from the npm registry, into node_modules/ at the
# root of the tree (git-ignored). The build copies only the files it needs into its resources.
# Idempotent: with the pinned versions present it changes nothing and asks no registry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  "@expo-google-fonts/outfit@0.4.3"   # Outfit, SIL Open Font License 1.1
  "@phosphor-icons/core@2.1.1"        # Phosphor icons, MIT
)

present=1
for spec in "${packages[@]}"; do
  name="${spec%@*}" version="${spec##*@}"
  manifest="$root/node_modules/$name/package.json"
  if [[ ! -f "$manifest" ]] || ! grep -q "\"version\": \"$version\"" "$manifest"; then present=0; fi
done
((present)) && exit 0

command -v npm >/dev/null || { echo "fetch-assets: npm is needed (apt-get install npm)" >&2; exit 1; }
cd "$root"
npm install --no-save --no-package-lock --no-audit --no-fund --prefer-offline "${packages[@]}"
