#!/bin/sh
# The developer tool prints what the program would insert, for each style and a dictionary file.
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/dictionary.json" <<'JSON'
{"version": 1, "entries": [{"category": "brand", "id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "isEnabled": true,
  "origin": "manual", "preferredSpelling": "  Velotrix ", "spokenForms": ["velo trix"]}]}
JSON
check() {
  actual=$(printf '%s\n' "$2" | "$tool" --style "$1" --dictionary "$dir/dictionary.json")
  [ "$actual" = "$3" ] || { echo "style $1: got '$actual', expected '$3'"; exit 1; }
}
check exact "eh we testen velo trix vrijnemen" "eh we testen velo trix vrij nemen"
for style in light polished readyToWrite; do
  check "$style" "eh we testen velo trix vrijnemen" "We testen Velotrix vrij nemen"
done
if printf 'x\n' | "$tool" --style Exact >/dev/null 2>&1; then echo "unknown style accepted"; exit 1; fi
echo '{"version": 2, "entries": []}' > "$dir/v2.json"
if printf 'x\n' | "$tool" --dictionary "$dir/v2.json" >/dev/null 2>&1; then echo "version 2 accepted"; exit 1; fi
exit 0
