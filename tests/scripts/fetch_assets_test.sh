#!/usr/bin/env bash
# scripts/fetch-assets.sh against a registry that cannot be reached: one that refuses the
# connection and one that takes it and never answers. Each run gives up within its bound, says
# which registry it tried (without the password in its address) and which of npm's settings lead
# there, and leaves no assets behind.
#   fetch_assets_test.sh SOURCE-DIR
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: fetch-assets: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/klarinto-fetch-assets.XXXXXX")
listener=""
cleanup() { [[ -n $listener ]] && kill "$listener" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# A tree of its own, so the script finds no assets, and an empty npm cache, so npm has to ask.
mkdir "$work/tree" "$work/tree/scripts"
cp "$source_dir/scripts/fetch-assets.sh" "$work/tree/scripts/"
export npm_config_cache="$work/npm-cache" HOME="$work/home"
mkdir "$HOME"

# A loopback port that was free a moment ago refuses; a listener that never accepts takes the
# connection into its backlog and never answers.
free_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print(s.getsockname()[1], flush=True); time.sleep(600)' >"$work/silent-port" &
listener=$!
for _ in $(seq 50); do [[ -s $work/silent-port ]] && break; sleep 0.1; done
silent_port=$(cat "$work/silent-port")

# registry | bound (s) | what the closing sentence says of it
cases=(
  "http://someone:secret@127.0.0.1:$free_port/|60|could not be reached (connect ECONNREFUSED 127.0.0.1:$free_port)"
  "http://127.0.0.1:$silent_port/|5|did not answer within 5 s"
)
for case in "${cases[@]}"; do
  IFS='|' read -r registry bound says <<<"$case"
  shown=${registry/someone:secret@/}
  start=$(date +%s)
  rc=0
  npm_config_registry=$registry KLARINTO_REGISTRY_TIMEOUT=$bound "$work/tree/scripts/fetch-assets.sh" \
    >"$work/out" 2>&1 || rc=$?
  took=$(($(date +%s) - start))
  ((rc != 0)) || fail "$shown: succeeded"
  # npm's own start-up comes on top of the bound, and takes seconds on a loaded machine; npm left
  # to itself would wait minutes.
  ((took <= bound + 60)) || fail "$shown: gave up only after $took s (bound $bound s)"
  grep -qF "from the npm registry $shown into" "$work/out" || fail "$shown: did not say what it fetches from where: $(cat "$work/out")"
  grep -qF "gave up: the npm registry $shown $says." "$work/out" || fail "$shown: no closing sentence: $(cat "$work/out")"
  for setting in registry proxy https-proxy HTTPS_PROXY cafile NODE_EXTRA_CA_CERTS; do
    grep -qw -- "$setting" "$work/out" || fail "$shown: the closing sentence does not name $setting"
  done
  grep -q secret "$work/out" && fail "$shown: the password in the registry's address was shown"
  [[ ! -e $work/tree/node_modules/@phosphor-icons ]] || fail "$shown: assets were left behind"
done
echo "PASS: fetch-assets gives up on a refusing and on a silent registry and names the registry and npm's settings"
