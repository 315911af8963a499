#!/bin/sh
# The tool as a user gets it.
#   install_test.sh install <cmake> <build dir> <fixture>
#     cmake --install into a temporary prefix; the installed Korvanel runs from
#     there and writes the same bytes as the built one; man renders the
#     installed page without a warning; find_package(Korvanel) finds it there.
#   install_test.sh package <cpack> <build dir> <fixture>
#     cpack -G DEB builds the korvanel package; its dependencies come from the
#     shared libraries the executable links, the unpacked tool runs, and
#     find_package(Korvanel) finds it in the unpacked tree.
set -eu

mode=$1 tool=$2 build=$3 fixture=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The executable under test converts the fixture in both formats; each output
# must equal what the build tree's own executable writes.
checkTool() {
  exe=$1
  [ -x "$exe" ] || fail "$exe is not an executable"
  version=$("$exe" --version) || fail "$exe --version failed"
  expected=$("$build/Korvanel" --version)
  [ "$version" = "$expected" ] || fail "installed version '$version', built '$expected'"
  for format in png bmp; do
    "$exe" -f "$format" "$fixture" "$scratch/installed.$format" || fail "$exe -f $format failed"
    "$build/Korvanel" -f "$format" "$fixture" "$scratch/built.$format"
    cmp "$scratch/installed.$format" "$scratch/built.$format" || fail "-f $format output differs"
  done
  head -c 8 "$scratch/installed.png" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" || fail "no PNG signature"
  [ "$(head -c 2 "$scratch/installed.bmp")" = "BM" ] || fail "no BMP signature"
}

# A project that asks for the CMake package under a prefix gets that prefix's
# executable, its version and korvanel_add_images; the version check passes
# for a 32-bit target (a firmware's), since the tool runs on the build machine.
checkPackage() {
  root=$1
  mkdir -p "$scratch/finder"
  cat > "$scratch/finder/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.18)
project(finder LANGUAGES NONE)
set(CMAKE_SIZEOF_VOID_P 4)
find_package(Korvanel 0.1 REQUIRED)
if(NOT COMMAND korvanel_add_images)
  message(FATAL_ERROR "no korvanel_add_images")
endif()
get_target_property(location Korvanel::Korvanel LOCATION)
message(STATUS "korvanel: ${location} ${Korvanel_VERSION}")
EOF
  "$(dirname "$tool")/cmake" -S "$scratch/finder" -B "$scratch/finder/build" -DCMAKE_PREFIX_PATH="$root" \
    > "$scratch/finder.log" 2>&1 || {
    cat "$scratch/finder.log"
    fail "find_package(Korvanel) under $root failed"
  }
  version=$("$build/Korvanel" --version | grep -o '[0-9][0-9.]*' | head -n 1)
  grep -qxF -- "-- korvanel: $root/bin/Korvanel $version" "$scratch/finder.log" || {
    cat "$scratch/finder.log"
    fail "find_package(Korvanel) gave another executable or version than $root/bin/Korvanel $version"
  }
  rm -rf "$scratch/finder"
}

case $mode in
  install)
    prefix=$scratch/prefix
    "$tool" --install "$build" --prefix "$prefix" > "$scratch/install.log" || {
      cat "$scratch/install.log"
      fail "cmake --install failed"
    }
    checkTool "$prefix/bin/Korvanel"
    checkPackage "$prefix"

    page=$prefix/share/man/man1/Korvanel.1.gz
    [ -f "$page" ] || fail "no compressed manual page at $page"
    gzip -t "$page" || fail "the manual page is no gzip file"
    [ "$(readlink "$prefix/bin/korvanel")" = Korvanel ] || fail "no korvanel command beside Korvanel"
    command -v man > /dev/null || fail "man is not installed (scripts/setup.sh --tests installs man-db)"
    LC_ALL=C MANWIDTH=80 man --warnings -l -P cat "$page" > "$scratch/page.txt" 2> "$scratch/page.err" || fail "man -l failed"
    if [ -s "$scratch/page.err" ]; then
      cat "$scratch/page.err"
      fail "man -l warned"
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES; do
      grep -q "^$section" "$scratch/page.txt" || fail "the rendered page has no $section section"
    done
    grep -q "$("$prefix/bin/Korvanel" --version)" "$scratch/page.txt" || fail "the page names another version"
    # Every option -h lists is described on the page.
    for option in $("$prefix/bin/Korvanel" -h | grep -o -- '--[a-z]*' | sort -u); do
      grep -q -- "$option" "$scratch/page.txt" || fail "the page does not describe $option"
    done
    ;;
  package)
    command -v dpkg-shlibdeps > /dev/null || fail "dpkg-shlibdeps is not installed (scripts/setup.sh --tests installs dpkg-dev)"
    "$tool" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" > "$scratch/cpack.log" 2>&1 || {
      cat "$scratch/cpack.log"
      fail "cpack failed"
    }
    set -- "$scratch"/package/korvanel_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no korvanel_*.deb"
    deb=$1
    [ "$(dpkg-deb -f "$deb" Package)" = korvanel ] || fail "package name"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    dpkg-deb -x "$deb" "$scratch/root"
    # Every shared library the packaged tool loads comes from a package it
    # depends on (the codecs may be linked in or shared, as the build chose).
    needed=$(objdump -p "$scratch/root/usr/bin/Korvanel" | awk '$1 == "NEEDED" { print $2 }')
    echo "$needed" | grep -q '^libspng\.so' || fail "the packaged tool does not load libspng"
    # A run that does not ask for LZ4 maps no liblz4, nor one without an SVG,
    # HEIC, AVIF or JPEG XL input librsvg, libheif or libjxl: each is opened
    # when needed.
    for library in liblz4 librsvg-2 libheif libjxl; do
      if echo "$needed" | grep -q "^$library\.so"; then fail "the packaged tool is linked with $library"; fi
    done
    for library in $needed; do
      path=$(ldd "$scratch/root/usr/bin/Korvanel" | awk -v l="$library" '$1 == l { print $3 } $1 ~ "/" l "$" { print $1 }')
      [ -n "$path" ] || fail "$library is not found"
      # Packages register a library under /lib or /usr/lib (merged /usr).
      owner=$({ dpkg -S "$path" || dpkg -S "${path#/usr}" || dpkg -S "/usr$path"; } 2>/dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] || fail "no package holds $path"
      # Depends: "name (>= version), name, ..."; the names alone, compared whole.
      echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -Fxq "$owner" ||
        fail "Depends lacks $owner (for $library)"
    done
    # liblz4, lcms2, librsvg, libheif and libjxl are opened by name when asked
    # for, so they are dependencies without being linked.
    for package in liblz4-1 liblcms2-2 librsvg2-2 libheif1 libjxl0.7; do
      echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -Fxq "$package" || fail "Depends lacks $package"
    done
    if echo "$needed" | grep -q '^liblcms2\.so'; then fail "the packaged tool is linked with liblcms2"; fi
    dpkg-deb -c "$deb" > "$scratch/contents.txt"
    for file in ./usr/bin/Korvanel ./usr/share/man/man1/Korvanel.1.gz ./usr/share/cmake/Korvanel/KorvanelConfig.cmake \
      ./usr/share/cmake/Korvanel/KorvanelConfigVersion.cmake ./usr/share/cmake/Korvanel/KorvanelImages.cmake; do
      grep -q " $file\$" "$scratch/contents.txt" || fail "the package lacks $file"
    done
    grep -q " ./usr/bin/korvanel -> Korvanel\$" "$scratch/contents.txt" || fail "the package lacks the korvanel command"
    # The description names every output format -h lists.
    description=$(dpkg-deb -f "$deb" Description)
    # (the refusal of an unknown -f value lists them on one line)
    formats=$("$scratch/root/usr/bin/Korvanel" -f '?' in out | sed -n 's/.*Valid values: //p' | tr -d ',')
    [ -n "$formats" ] || fail "no format names from the tool"
    for format in $formats; do
      echo "$description" | grep -q "($format)\|($format,\| $format)" || fail "the description does not name the format $format"
    done
    checkTool "$scratch/root/usr/bin/Korvanel"
    checkPackage "$scratch/root/usr"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
