#!/usr/bin/env bash
# Builds the static Windows libraries of the cross build from Debian source packages
# (so Debian's security patches come with them) into a prefix kept outside the work
# tree, and prints that prefix as the last line of standard output:
#
#   TAVREL_WIN_PREFIX=$(scripts/windows-deps.sh) cmake --preset windows
#
# The prefix is named after the hash of this script and of the toolchain file: a
# changed recipe gets a new prefix, an unchanged one returns at once. Each library is
# built into <hash>.partial and leaves a marker there, so an interrupted run resumes
# with the first unfinished library; the rename to <hash> comes last, so a prefix
# with that name is always complete.
#
# Environment: TAVREL_CACHE (default ~/.cache/tavrel), TAVREL_JOBS (default 2).
#
# To add a library: write build_<name> (it runs in an empty work folder, with the
# prefix in $STAGE) and put <name> in LIBRARIES after what it depends on.
set -euo pipefail

# Everything but the final prefix goes to standard error; fd 3 is the caller's stdout.
exec 3>&1 1>&2

SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
REPO=$(dirname "$(dirname "$SCRIPT")")
TOOLCHAIN=$REPO/cmake/mingw-w64.cmake
TRIPLE=x86_64-w64-mingw32
JOBS=${TAVREL_JOBS:-2}
ROOT=${TAVREL_CACHE:-$HOME/.cache/tavrel}/win-deps
HASH=$(cat "$SCRIPT" "$TOOLCHAIN" "$REPO"/scripts/win-iconv/* | sha256sum | cut -d" " -f1)
PREFIX=$ROOT/$HASH
STAGE=$PREFIX.partial
WORK=$PREFIX.work
COMPLETE=.tavrel-complete

LIBRARIES=(sqlite3 openssl pcre2 utf8proc googletest zlib expat libzip curl freetype iconv poppler libxml2 httplib)

if [[ -f $PREFIX/$COMPLETE ]]; then
  echo "$PREFIX" >&3
  exit 0
fi

say() { printf 'windows-deps: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

# ---------------------------------------------------------------------------
# Debian source packages

as_root() {
  if [[ $(id -u) == 0 ]]; then "$@"; else sudo "$@"; fi
}

has_sources() {
  local name
  for name in "$@"; do
    # Not piped into grep -q: with pipefail, apt-cache's SIGPIPE would fail the test.
    [[ $'\n'$(apt-cache showsrc "$name" 2>/dev/null) == *$'\nPackage: '"$name"$'\n'* ]] || return 1
  done
}

# Copies the machine's own bookworm "deb" entries as "deb-src" ones: the same mirror
# and, above all, the same Signed-By, since apt refuses two entries for one
# repository that disagree on it.
write_deb_src_entries() {
  local list=/etc/apt/sources.list.d/tavrel-deb-src.list
  local sources=/etc/apt/sources.list.d/tavrel-deb-src.sources
  local f one_line deb822
  one_line=$(for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f && $f != "$list" ]] || continue
    awk '$1 == "deb" {
           i = 2
           if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
           if ($(i + 1) ~ /^bookworm(-updates|-security)?$/) { sub(/^deb/, "deb-src"); print }
         }' "$f"
  done)
  deb822=$(for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$sources" ]] || continue
    awk 'function flush() {
           if (!off && types ~ /(^|[ \t])deb([ \t]|$)/ && suites != "")
             printf "Types: deb-src\nSuites:%s\n%s\n", suites, rest
           types = ""; suites = ""; rest = ""; keep = 0; off = 0
         }
         /^[ \t]*$/ { flush(); next }
         /^#/ { next }
         /^[ \t]/ { if (keep) rest = rest $0 "\n"; next }
         {
           keep = 0
           key = tolower(substr($0, 1, index($0, ":") - 1))
           value = substr($0, index($0, ":") + 1)
           if (key == "types") types = value
           else if (key == "suites") {
             n = split(value, s, /[ \t]+/)
             for (j = 1; j <= n; j++) if (s[j] ~ /^bookworm(-updates|-security)?$/) suites = suites " " s[j]
           }
           else if (key == "enabled") off = (tolower(value) ~ /no/)
           else { rest = rest $0 "\n"; keep = 1 }
         }
         END { flush() }' "$f"
  done)
  [[ -n $one_line || -n $deb822 ]] || die "no bookworm 'deb' entry in /etc/apt to copy as 'deb-src': add one by hand"
  if [[ -n $one_line ]]; then printf '%s\n' "$one_line" | as_root tee "$list" >/dev/null; fi
  if [[ -n $deb822 ]]; then printf '%s\n' "$deb822" | as_root tee "$sources" >/dev/null; fi
  say "added deb-src entries for bookworm in /etc/apt/sources.list.d/tavrel-deb-src.*"
}

ensure_sources() {
  has_sources "$@" && return 0
  if ! grep -qsE '^[[:space:]]*(deb-src[[:space:]].*[[:space:]]bookworm|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
    write_deb_src_entries
  fi
  say "apt-get update"
  as_root apt-get update -q >&2 || die "apt-get update failed"
  if ! has_sources "$@"; then
    write_deb_src_entries
    as_root apt-get update -q >&2 || die "apt-get update failed"
    has_sources "$@" || die "apt cannot find the source packages $*"
  fi
}

# Downloads and unpacks NAME into ./src and records the version in ./version.
# Versions are tried newest first: a mirror may list a security update whose files it
# does not (yet) serve, and the previous version is better than no build.
fetch_source() {
  local name=$1 version file
  local versions
  versions=$(apt-cache showsrc "$name" | awk -v p="$name" '$1 == "Package:" { ok = ($2 == p) } ok && $1 == "Version:" { print $2 }' |
    sort -u | newest_first)
  for version in $versions; do
    if apt-get source --download-only "$name=$version"; then
      file=${name}_${version#*:}.dsc
      dpkg-source --no-check -x "$file" src
      echo "$name $version" >version
      return 0
    fi
    # To the terminal (fd 4), not only to the log.
    printf 'windows-deps: %s\n' "$name $version cannot be downloaded, trying an older version" >&4
  done
  die "no version of the source package $name could be downloaded"
}

newest_first() {
  local -a sorted=()
  local v i
  while read -r v; do
    i=${#sorted[@]}
    while ((i > 0)) && dpkg --compare-versions "$v" gt "${sorted[i - 1]}"; do
      sorted[i]=${sorted[i - 1]}
      ((i--))
    done
    sorted[i]=$v
  done
  printf '%s\n' "${sorted[@]}"
}

# ---------------------------------------------------------------------------
# Build helpers

# Configures, builds and installs a CMake project into the prefix with the project's
# own toolchain file, which also lets it find the libraries built before it.
cmake_build() {
  local source=$1
  shift
  cmake -S "$source" -B build -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTAVREL_WIN_PREFIX="$STAGE" \
    -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build build -j "$JOBS"
  cmake --install build
}

# ---------------------------------------------------------------------------
# Libraries

# Compile-time options of Debian's own libsqlite3, so that the SQL both builds accept
# is the same (the parser is generated with them, hence they go to configure too).
# Extension loading is left out: the program never loads SQLite extensions.
SQLITE_OPTIONS=(
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
  -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
)

# Debian ships the full source tree, whose configure cannot cross-compile: generate
# the amalgamation natively (needs tclsh), then compile that one file for Windows.
build_sqlite3() {
  fetch_source sqlite3
  mkdir native
  (cd native && CFLAGS="-O2 ${SQLITE_OPTIONS[*]}" ../src/configure --disable-tcl --enable-fts4 \
    --enable-fts5 --disable-load-extension && make -j "$JOBS" sqlite3.c)
  local features
  features=$(sed -n 's/^OPT_FEATURE_FLAGS = //p' native/Makefile)
  [[ $features == *SQLITE_ENABLE_FTS5* ]] || die "sqlite3: unexpected feature flags: $features"
  # shellcheck disable=SC2086 # the feature flags are a word list
  $TRIPLE-gcc-posix -O2 "${SQLITE_OPTIONS[@]}" $features -c native/sqlite3.c -o sqlite3.o
  rm -f libsqlite3.a
  $TRIPLE-ar rcs libsqlite3.a sqlite3.o
  install -D -m 644 libsqlite3.a "$STAGE/lib/libsqlite3.a"
  install -D -m 644 -t "$STAGE/include" native/sqlite3.h src/src/sqlite3ext.h
}

build_openssl() {
  fetch_source openssl
  cd src
  ./Configure mingw64 --cross-compile-prefix=$TRIPLE- CC=gcc-posix CXX=g++-posix \
    --prefix="$STAGE" --libdir=lib no-shared no-tests
  make -j "$JOBS" build_libs
  make install_dev
}

build_pcre2() {
  fetch_source pcre2
  cmake_build src -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
}

build_utf8proc() {
  fetch_source utf8proc
  cmake_build src -DUTF8PROC_ENABLE_TESTING=OFF
}

# Not a source package: libgtest-dev ships the sources in /usr/src/googletest.
build_googletest() {
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)" >version
  cmake_build /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Debian strips win32/ from zlib, which its CMake build needs; configure works.
build_zlib() {
  fetch_source zlib
  cd src
  CHOST=$TRIPLE CC=$TRIPLE-gcc-posix AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib ./configure --static --prefix="$STAGE"
  make -j "$JOBS" libz.a
  make install
}

build_expat() {
  fetch_source expat
  local dir=src
  [[ -f src/expat/CMakeLists.txt ]] && dir=src/expat
  # Debian's security patch tests XML_DTD with #if, which needs a value.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$dir/expat_config.h.cmake"
  cmake_build "$dir" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
}

build_libzip() {
  fetch_source libzip
  cmake_build src -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DBUILD_OSSFUZZ=OFF
}

# Schannel: certificates are checked against the Windows store, as the product must.
build_curl() {
  fetch_source curl
  cmake_build src -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF
}

build_freetype() {
  fetch_source freetype
  cmake_build src -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

# poppler-cpp converts between UTF-8 and UTF-16 with iconv, which MinGW lacks; our
# own small iconv (scripts/win-iconv) does exactly those conversions over Win32.
build_iconv() {
  echo "iconv tavrel $(sha256sum "$REPO/scripts/win-iconv/iconv.c" | cut -c1-12)" >version
  $TRIPLE-gcc-posix -O2 -Wall -I"$REPO/scripts/win-iconv" -c "$REPO/scripts/win-iconv/iconv.c" -o iconv.o
  $TRIPLE-ar rcs libiconv.a iconv.o
  install -D -m 644 libiconv.a "$STAGE/lib/libiconv.a"
  install -D -m 644 "$REPO/scripts/win-iconv/iconv.h" "$STAGE/include/iconv.h"
}

build_poppler() {
  fetch_source poppler
  cmake_build src -DENABLE_CPP=ON -DENABLE_UTILS=OFF -DENABLE_GLIB=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF \
    -DENABLE_LIBCURL=OFF -DENABLE_BOOST=OFF -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DENABLE_CMS=none \
    -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=none -DENABLE_ZLIB=ON -DENABLE_ZLIB_UNCOMPRESS=OFF \
    -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_Cairo=OFF -DWITH_NSS3=OFF -DWITH_GObjectIntrospection=OFF \
    -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
    -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF -DENABLE_RELOCATABLE=OFF -DFONT_CONFIGURATION=win32 \
    -DICONV_INCLUDE_DIR="$STAGE/include" -DICONV_LIBRARIES="$STAGE/lib/libiconv.a" -DICONV_SECOND_ARGUMENT_IS_CONST=OFF
}

# The HTML parser (its tolerant HTML reader); no network, compression or iconv
# inside it: pages reach it as UTF-8 already.
build_libxml2() {
  fetch_source libxml2
  cmake_build src -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_THREADS=ON -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_DEBUG=OFF
}

# Debian's Linux header holds declarations only; the source package has the whole
# single-header library, which the Windows build compiles in.
build_httplib() {
  fetch_source cpp-httplib
  install -D -m 644 src/httplib.h "$STAGE/include/httplib.h"
}

# ---------------------------------------------------------------------------
# Main

for tool in apt-get dpkg-source cmake ninja make gcc perl tclsh flock $TRIPLE-gcc-posix $TRIPLE-g++-posix; do
  command -v "$tool" >/dev/null || die "missing program: $tool (see scripts/setup.sh)"
done

mkdir -p "$ROOT"
exec 9>"$PREFIX.lock"
if ! flock -n 9; then
  say "another run is building $PREFIX, waiting for it"
  flock 9
fi
if [[ -f $PREFIX/$COMPLETE ]]; then
  echo "$PREFIX" >&3
  exit 0
fi

mkdir -p "$STAGE/.markers" "$WORK"
exec 4>&2
started=$SECONDS
sources_checked=
for lib in "${LIBRARIES[@]}"; do
  marker=$STAGE/.markers/$lib
  [[ -f $marker ]] && continue
  if [[ -z $sources_checked && $lib != googletest ]]; then
    ensure_sources sqlite3 openssl pcre2 utf8proc zlib expat libzip curl freetype poppler libxml2 cpp-httplib
    sources_checked=1
  fi
  say "building $lib (log: $WORK/$lib.log)"
  lib_started=$SECONDS
  rm -rf "${WORK:?}/$lib"
  mkdir -p "$WORK/$lib"
  # In the background, not under "if": bash ignores set -e inside a condition.
  (cd "$WORK/$lib" && set -x && "build_$lib") </dev/null >"$WORK/$lib.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$WORK/$lib.log" >&2
    die "building $lib failed; see $WORK/$lib.log (the next run resumes here)"
  fi
  cp "$WORK/$lib/version" "$marker"
  say "built $(cat "$marker") in $((SECONDS - lib_started)) s"
done

rm -rf "$STAGE/man" "$STAGE/share/man" "$STAGE/share/doc"
# CMake package files and pkg-config files name the prefix they were installed into.
grep -rlIF -- "$STAGE" "$STAGE" | while read -r file; do
  FROM=$STAGE TO=$PREFIX perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$file"
done
cat "$STAGE"/.markers/* >"$STAGE/$COMPLETE"
mv -T "$STAGE" "$PREFIX"
rm -rf "$WORK"
say "prefix ready in $((SECONDS - started)) s: $PREFIX"
echo "$PREFIX" >&3
