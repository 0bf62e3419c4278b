#!/usr/bin/env bash
# Cross-builds the game for 64-bit Windows on Debian 12 and packs it for players:
#   scripts/build-windows.sh          -> dist/volbrand2d-windows-x64.zip
# Installs the mingw-w64 toolchain and Wine (apt, quiet, nothing when present), builds the
# libraries the game links (FreeType, SFML, OpenSSL, curl, GoogleTest) from Debian's own
# source packages into a prefix outside the work tree, kept per set of versions in
#   ${XDG_CACHE_HOME:-~/.cache}/volbrand2d/mingw-<hash>
# (a second run only builds the game), then builds the `windows` preset into build-windows/.
# JOBS=N sets the parallel jobs of the library builds (default 1).
#   scripts/build-windows.sh --setup  -> only what needs the administrator: the packages and
#                                        the source archive's entry
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-1}"
triple=x86_64-w64-mingw32

say() { printf '%s\n' "$*" >&2; }

# ---- the toolchain, Wine and the source archive
"$root/scripts/setup.sh" windows
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Debian's source packages, from the same archives as the binary ones.
src_list=/etc/apt/sources.list.d/debian-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  say "adding the Debian source archive ($src_list)"
  $sudo tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
fi
[ "${1:-}" = "--setup" ] && exit 0

# ---- which versions: the source packages' versions (newest first) and the toolchain's
versions_of() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u | sort -r -V; }
declare -A candidates
for src in freetype libsfml openssl curl; do
  candidates[$src]="$(versions_of "$src")"
  [ -n "${candidates[$src]}" ] || { say "no source package $src (is the deb-src entry there?)"; exit 1; }
done
gcc_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
# The recipe's own revision: raise it to rebuild every library. A library whose own build
# options change raises its revision here, and only it is built again.
recipe=1
declare -A revision=([freetype]=2 [sfml]=1 [openssl]=1 [curl]=1 [googletest]=1)
key="recipe=$recipe gcc=$gcc_version gtest=$gtest_version"
for src in freetype libsfml openssl curl; do key+=" $src=$(head -1 <<<"${candidates[$src]}")"; done
hash="$(printf '%s' "$key" | sha256sum | cut -c1-12)"
prefix="${XDG_CACHE_HOME:-$HOME/.cache}/volbrand2d/mingw-$hash"
work="${XDG_CACHE_HOME:-$HOME/.cache}/volbrand2d/sources-$hash"

# Fetches and unpacks a source package, newest version first; an archive that lists a version
# whose files are gone (it happens to security updates) falls back to the next one. Prints the
# unpacked folder.
fetch() {
  local src="$1" dir="$work/$1" version
  mkdir -p "$dir"
  for version in ${candidates[$src]}; do
    local upstream="${version#*:}"
    upstream="${upstream%-*}"
    local found
    found="$(find "$dir" -maxdepth 1 -mindepth 1 -type d -name "${src#lib}-*" | head -1)"
    if [ -n "$found" ]; then echo "$found"; return 0; fi
    if (cd "$dir" && apt-get source -qq "$src=$version" >/dev/null 2>&1); then
      echo "$src $version" >>"$work/versions.txt"
      find "$dir" -maxdepth 1 -mindepth 1 -type d | head -1
      return 0
    fi
    say "  $src $version cannot be fetched, trying an older one"
    rm -rf "${dir:?}"/*
  done
  say "no version of $src could be fetched"
  return 1
}

cmake_cross=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVOLBRAND_MINGW_PREFIX="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
)

build_freetype() {
  local s b; s="$(fetch freetype)"; b="$work/build-freetype"
  # Debian's zlib for the compressed fonts, not FreeType's own copy, whose symbols would clash
  # with it in the game.
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON >/dev/null
  cmake --build "$b" -j"$jobs" >/dev/null
  cmake --install "$b" >/dev/null
  install -Dm644 "$s/docs/FTL.TXT" "$prefix/licenses/FreeType/FTL.TXT"
  install -Dm644 "$s/debian/copyright" "$prefix/licenses/FreeType/copyright"
}

build_sfml() {
  local s b; s="$(fetch libsfml)"; b="$work/build-sfml"
  # Debian's source drops the bundled Windows binaries: FreeType comes from the prefix. The
  # game's sound goes through the system's own output, so SFML's audio is not built.
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" -DSFML_USE_SYSTEM_DEPS=ON -DSFML_BUILD_AUDIO=OFF \
    -DSFML_BUILD_NETWORK=OFF -DSFML_BUILD_EXAMPLES=OFF -DSFML_BUILD_DOC=OFF \
    -DSFML_USE_STATIC_STD_LIBS=OFF -DSFML_GENERATE_PDB=OFF >/dev/null
  cmake --build "$b" -j"$jobs" >/dev/null
  cmake --install "$b" >/dev/null
  install -Dm644 "$s/license.md" "$prefix/licenses/SFML/license.md"
}

build_openssl() {
  local s; s="$(fetch openssl)"
  (cd "$s" && ./Configure mingw64 no-shared no-tests no-module \
      --cross-compile-prefix="$triple-" --prefix="$prefix" --libdir=lib >/dev/null &&
    make -s -j"$jobs" build_libs >/dev/null 2>&1 && make -s install_dev >/dev/null 2>&1)
  install -Dm644 "$s/LICENSE.txt" "$prefix/licenses/OpenSSL/LICENSE.txt"
}

build_curl() {
  local s b; s="$(fetch curl)"; b="$work/build-curl"
  # HTTP and HTTPS over OpenSSL, nothing else.
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  cmake --build "$b" -j"$jobs" >/dev/null
  cmake --install "$b" >/dev/null
  install -Dm644 "$s/COPYING" "$prefix/licenses/curl/COPYING"
}

build_googletest() {
  local b="$work/build-googletest"
  cmake -S /usr/src/googletest -B "$b" "${cmake_cross[@]}" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$b" -j"$jobs" >/dev/null
  cmake --install "$b" >/dev/null
}

# The header-only libraries are the host's own headers, made visible inside the prefix.
link_headers() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  install -Dm644 /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licenses/zlib/copyright"
}

# Each library once per revision: an interrupted run resumes at the first one not finished.
built=()
for lib in freetype sfml openssl curl googletest; do
  [ "$(cat "$prefix/.built-$lib" 2>/dev/null)" = "${revision[$lib]}" ] && continue
  if [ ${#built[@]} -eq 0 ]; then
    say "building the Windows libraries into $prefix"
    mkdir -p "$prefix" "$work"
    link_headers
  fi
  start=$SECONDS
  say "  $lib ..."
  "build_$lib"
  say "  $lib took $((SECONDS - start)) s"
  echo "$lib $((SECONDS - start)) s" >>"$prefix/build-times.txt"
  echo "${revision[$lib]}" >"$prefix/.built-$lib"
  built+=("$lib")
done
if [ ${#built[@]} -ne 0 ]; then
  # Either list may be missing: the first build has no earlier one, and a rebuild of
  # googletest alone fetches nothing.
  touch "$work/versions.txt" "$prefix/versions.txt"
  sort -u "$work/versions.txt" "$prefix/versions.txt" >"$prefix/versions.new"
  mv "$prefix/versions.new" "$prefix/versions.txt"
  rm -rf "$work"
else
  say "Windows libraries: $prefix (cached; built in: $(paste -sd, "$prefix/build-times.txt"))"
fi

# ---- the game
cd "$root"
start=$SECONDS
export VOLBRAND_MINGW_PREFIX="$prefix"
cmake --preset windows >/dev/null
cmake --build --preset windows
say "the game's cross-build took $((SECONDS - start)) s"

# ---- the zip: the programs, the content, every library's licence
stage="$root/build-windows/dist/volbrand2d"
rm -rf "$root/build-windows/dist"
mkdir -p "$stage/licenses" "$root/dist"
for program in volbrand2d volbrand-mapcheck; do
  "$triple-strip" -o "$stage/$program.exe" "build-windows/$program.exe"
done
cp -r assets "$stage/assets"
cp -r "$prefix/licenses/." "$stage/licenses/"
install -Dm644 assets/fonts/DejaVuSans-LICENSE.txt "$stage/licenses/DejaVu/LICENSE.txt"
zip_file="$root/dist/volbrand2d-windows-x64.zip"
rm -f "$zip_file"
(cd "$root/build-windows/dist" && zip -qr9 "$zip_file" volbrand2d)
say "wrote $zip_file ($(du -k "$zip_file" | cut -f1) KiB)"
