#!/usr/bin/env bash
# Fetches the fonts and icons the views ship, from the npm registry, into node_modules/ at the
# root of the tree (git-ignored). The build copies only the files it needs into its resources.
# Idempotent: with the pinned versions present it changes nothing and asks no registry.
#
# A registry that does not answer leaves npm waiting for minutes without a word, so the packages'
# manifests are asked for first, within KLARINTO_REGISTRY_TIMEOUT seconds (default 60); past that,
# or at a refusal, it gives up and says which registry it tried and which of npm's settings lead
# there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bound=${KLARINTO_REGISTRY_TIMEOUT:-60}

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
# The registry as npm resolves it (npm_config_registry, the .npmrc files, its default), shown
# without a user name or password an address may carry (npm 11 refuses to show such an address).
registry=$(npm config get registry 2>/dev/null || echo "${npm_config_registry:-named by its setting registry}")
registry=$(sed -E 's#^([a-z]+://)[^/@]*@#\1#' <<<"$registry")
settings() {
  echo "npm reads the registry from its setting registry, a proxy from proxy, https-proxy and" \
    "noproxy (or the variables HTTPS_PROXY, HTTP_PROXY and NO_PROXY) and the certificates it trusts" \
    "from cafile, ca and strict-ssl (Node.js adds NODE_EXTRA_CA_CERTS), each from npm_config_*" \
    "variables, $(npm config get userconfig) or $(npm config get globalconfig)."
}
echo "fetch-assets: fetching the views' font and icons (${packages[*]}) from the npm registry" \
  "$registry into $root/node_modules/"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
npm_says() { sed -n -E "s/^npm (ERR!|error) $1/\2/p" "$log" | head -1; }
deadline=$(($(date +%s) + bound))
for spec in "${packages[@]}"; do
  left=$((deadline - $(date +%s)))
  rc=124
  if ((left > 0)); then
    rc=0
    timeout --kill-after=5 "$left" npm view --prefer-offline --fetch-retries=1 --fetch-retry-mintimeout=2000 \
      --fetch-retry-maxtimeout=5000 --fetch-timeout=$((bound * 1000)) "$spec" version >/dev/null 2>"$log" || rc=$?
  fi
  ((rc == 0)) && continue
  if ((rc == 124 || rc == 137)); then
    echo "fetch-assets: gave up: the npm registry $registry did not answer within $bound s. $(settings)" >&2
    exit 1
  fi
  # npm's own reason, without its stack trace: the refused connection, the unknown host, the
  # certificate it could not check, the package the registry does not have.
  reason=$(npm_says '.*reason: (.*)')
  reason=${reason:-$(npm_says '(network .*|[0-9]{3} .*)')}
  reason=${reason:-$(npm_says '(.*)')}
  if [[ $(npm_says 'code (.*)') == E404 ]]; then
    echo "fetch-assets: gave up: the npm registry $registry has no $spec (${reason:-404}). $(settings)" >&2
  else
    echo "fetch-assets: gave up: the npm registry $registry could not be reached" \
      "(${reason:-npm ended with status $rc}). $(settings)" >&2
  fi
  exit 1
done

# Each request named as it goes, so a slow download shows.
npm install --no-save --no-package-lock --no-audit --no-fund --prefer-offline --loglevel=http "${packages[@]}" || {
  echo "fetch-assets: npm could not fetch the font and icons from the npm registry $registry. $(settings)" >&2
  exit 1
}
