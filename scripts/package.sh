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

# Building first also configures anew after a change, so CPack reads this tree's current settings.
cmake --build "$dir" --target klarinto >/dev/null
rm -rf "$dir/package"
# CPack builds what is out of date, installs it below /usr in a staging folder, strips it and asks
# dpkg-shlibdeps for the libraries' packages.
cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >"$dir/package.log" 2>&1 || { cat "$dir/package.log" >&2; exit 1; }
deb=$(ls "$dir"/package/klarinto_*.deb)

# Lintian's warnings are printed for the reader; only its errors fail.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
