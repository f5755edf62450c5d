#!/usr/bin/env bash
# Builds the Debian package of the program and checks it with lintian:
#   scripts/package.sh [BUILD-DIR]
# BUILD-DIR (default: build) is an optimised build tree; a missing one is configured and built
# without tests and benchmarks. The package lands in BUILD-DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
for tool in dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh package" >&2; exit 2; }
done
# Every time stamp in the package (files, archive members, the resources built into the program) is
# this moment: by default the release date of this version, as Debian dates a package by its
# changelog, so the same sources make the same package.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  version=$(sed -n 's/^project(Klarinto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  release=$(sed -n "s/.*<release version=\"${version//./\\.}\" date=\"\([0-9-]*\)\".*/\1/p" \
    resources/linux/app.klarinto.Klarinto.metainfo.xml)
  SOURCE_DATE_EPOCH=$(date -u -d "${release:?no release date for version $version in the AppStream metadata}" +%s)
fi
export SOURCE_DATE_EPOCH
if [[ ! -f $dir/CMakeCache.txt ]]; then
  scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLARINTO_BUILD_TESTS=OFF -DKLARINTO_BUILD_BENCH=OFF
fi
cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
if [[ $(cache KLARINTO_SANITIZE) == ON || ! $(cache CMAKE_BUILD_TYPE) =~ ^(RelWithDebInfo|Release|MinSizeRel)$ ]]; then
  echo "$dir is not an optimised build without sanitizers: the package is made from one" >&2
  exit 2
fi

# What the package holds is built here (CPack builds nothing); building also configures anew after
# a change, so CPack reads this tree's current settings.
cmake --build "$dir" --target klarinto_package_contents >/dev/null
rm -rf "$dir/package"
# CPack installs the build below /usr in a staging folder, strips it and asks dpkg-shlibdeps for the
# libraries' packages.
cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >"$dir/package.log" 2>&1 || { cat "$dir/package.log" >&2; exit 1; }
deb=$(ls "$dir"/package/klarinto_*.deb)

# Lintian, with its informational and pedantic tags, has nothing to say, but for one tag that stays
# on Debian 13 for a build without the product's web site: its AppStream check wants a homepage,
# and no address is made up. AppStream's own check tells that the homepage is all it misses.
lintian --display-info --pedantic --fail-on none --tag-display-limit 0 "$deb" >"$dir/lintian.log" 2>"$dir/lintian.err" ||
  { cat "$dir/lintian.err" >&2; exit 1; }
cat "$dir/lintian.log"
findings=$(grep -E '^[EWIP]: ' "$dir/lintian.log" || true)
homepage='^W: klarinto: appstream-metadata-validation-failed '
if [[ -z $(cache KLARINTO_WEBSITE_URL) ]] && grep -qE "$homepage" <<<"$findings"; then
  contents=$(mktemp -d)
  dpkg-deb -x "$deb" "$contents"
  if appstreamcli validate-tree --no-net --override=url-homepage-missing=info "$contents" >/dev/null 2>&1; then
    findings=$(grep -vE "$homepage" <<<"$findings" || true)
    echo "note: lintian's appstream-metadata-validation-failed (url-homepage-missing) stays: the metadata" \
      "names a homepage only when the build is given the product's web site (-DKLARINTO_WEBSITE_URL=https://…)"
  fi
  rm -rf "$contents"
fi
if [[ -n $findings ]]; then
  echo "lintian found fault with the package (above)" >&2
  exit 1
fi
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
