#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds programs
# against the installed tree the way the README tells users to: a CMake
# program (find_package and Zarorove::Zarorove) and a pkg-config program.
#
#   check-package.sh <build directory> [<sanitizers the build uses>]
#
# Checks, besides that both programs build without a warning at -Wall -O2
# and run:
# - the target gives C++17 to a program that chose no level, keeps the
#   program's dialect, and lowers no higher level (a C++20 program reaches the
#   header's error, which says what to do);
# - a C++20 program that keeps its use of Zarorove in a C++17 file works;
# - the CMake package says clearly when Loki's headers are missing;
# - the pkg-config file names the C++17 requirement and sets no level itself;
# - a program that includes Loki's flex_string first stops with an error
#   that says what to do.
# Everything happens in a temporary directory, removed at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
sanitize=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
consumer=$here/consumer
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarorove-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0

step() { echo "-- $*"; }
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# Runs a command with its output in a log; prints the log when it fails.
run_logged() { # log, command...
    local log=$1; shift
    if "$@" >"$log" 2>&1; then
        return 0
    fi
    cat "$log"
    return 1
}

flags=(-Wall -O2 -Werror)
if [ -n "$sanitize" ]; then
    flags+=("-fsanitize=$sanitize" -fno-omit-frame-pointer)
fi

step "cmake --install into a temporary prefix"
run_logged "$tmp/install.log" cmake --install "$build" --prefix "$prefix" || { fail "cmake --install"; exit 1; }
config=$(find "$prefix" -name ZaroroveConfig.cmake -print -quit)
pcfile=$(find "$prefix" -name zarorove.pc -print -quit)
libfile=$(find "$prefix" -name 'libZarorove.so*' -print -quit)
[ -n "$config" ] || fail "no ZaroroveConfig.cmake installed"
[ -n "$pcfile" ] || fail "no zarorove.pc installed"
[ -n "$libfile" ] || fail "no libZarorove.so installed"
[ -f "$prefix/include/Zarorove/Sorvo.h" ] || fail "no headers installed"
[ "$failures" -eq 0 ] || exit 1
libdir=$(dirname "$libfile")

# A CMake consumer in its own build directory; extra arguments go to cmake.
cmake_consumer() { # name, cmake arguments...
    local name=$1; shift
    cmake -S "$consumer" -B "$tmp/$name" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="${flags[*]}" "$@"
}

step "CMake consumer, no language level of its own"
if run_logged "$tmp/cmake-default.log" cmake_consumer default &&
    run_logged "$tmp/cmake-default-build.log" cmake --build "$tmp/default"; then
    out=$("$tmp/default/consumer" 2>&1) || true
    [ "$out" = "consumer ok 201703 gnu" ] || fail "CMake consumer printed '$out', not 'consumer ok 201703 gnu'"
    out=$("$tmp/default/consumer_mixed" 2>&1) || true
    [ "$out" = "mixed ok 202002 201703" ] || fail "the C++20 program printed '$out', not 'mixed ok 202002 201703'"
else
    fail "the CMake consumer does not build"
fi

step "CMake consumer with CMAKE_CXX_EXTENSIONS=OFF (ISO C++17)"
if run_logged "$tmp/cmake-iso.log" cmake_consumer iso -DCMAKE_CXX_EXTENSIONS=OFF &&
    run_logged "$tmp/cmake-iso-build.log" cmake --build "$tmp/iso" --target consumer; then
    out=$("$tmp/iso/consumer" 2>&1) || true
    [ "$out" = "consumer ok 201703 iso" ] || fail "ISO consumer printed '$out', not 'consumer ok 201703 iso'"
else
    fail "the ISO C++17 consumer does not build"
fi

step "CMake consumer with CMAKE_CXX_STANDARD=20: stays C++20 and gets the header's error"
if run_logged "$tmp/cmake-20.log" cmake_consumer cxx20 -DCMAKE_CXX_STANDARD=20; then
    if cmake --build "$tmp/cxx20" --target consumer >"$tmp/cmake-20-build.log" 2>&1; then
        fail "a C++20 file that includes the string type's header compiled"
    elif ! grep -q "This Zarorove header needs C++17" "$tmp/cmake-20-build.log"; then
        cat "$tmp/cmake-20-build.log"
        fail "the C++20 build failed without the header's message"
    fi
else
    fail "the C++20 consumer does not configure"
fi

step "CMake consumer without Loki's headers: a clear message"
mkdir -p "$tmp/empty-root"
if cmake_consumer noloki -DZarorove_DIR="$(dirname "$config")" -DCMAKE_FIND_ROOT_PATH="$tmp/empty-root" \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY >"$tmp/cmake-noloki.log" 2>&1; then
    fail "the CMake package was found without Loki's headers"
elif ! grep -q "need Loki's flex_string headers" "$tmp/cmake-noloki.log" ||
    ! grep -q "libloki-dev" "$tmp/cmake-noloki.log"; then
    cat "$tmp/cmake-noloki.log"
    fail "the missing Loki headers were not named"
fi

step "pkg-config consumer"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pcfile")
read -r -a pcflags <<<"$(pkg-config --cflags --libs zarorove)"
cxxstd=$(pkg-config --variable=cxxstd zarorove)
[ "$cxxstd" = "c++17" ] || fail "pkg-config --variable=cxxstd gives '$cxxstd', not c++17"
case " ${pcflags[*]} " in
*" -std="*) fail "the pkg-config flags choose a language level: ${pcflags[*]}" ;;
esac
grep -q "Loki" "$pcfile" || fail "the pkg-config file does not name Loki"
cxx=${CXX:-g++}
for level in "" -std=c++17 -std=gnu++17; do
    name=pc${level:+-${level#-std=}}
    expect="consumer ok 201703 gnu"
    [ "$level" = -std=c++17 ] && expect="consumer ok 201703 iso"
    # shellcheck disable=SC2086
    if run_logged "$tmp/$name.log" "$cxx" $level "${flags[@]}" "$consumer/main.cpp" "${pcflags[@]}" -o "$tmp/$name"; then
        out=$(LD_LIBRARY_PATH="$libdir" "$tmp/$name" 2>&1) || true
        [ "$out" = "$expect" ] || fail "pkg-config consumer ${level:-(default level)} printed '$out', not '$expect'"
    else
        fail "the pkg-config consumer ${level:-(default level)} does not build"
    fi
done

step "Loki's flex_string included before Zarorove's headers"
read -r -a pccflags <<<"$(pkg-config --cflags zarorove)"
if "$cxx" -fsyntax-only "$consumer/LokiFirst.cpp" "${pccflags[@]}" >"$tmp/loki-first.log" 2>&1; then
    fail "a file that includes Loki's flex_string first compiled"
elif ! grep -q "Include Zarorove's headers first" "$tmp/loki-first.log"; then
    cat "$tmp/loki-first.log"
    fail "the Loki-first error does not say what to do"
fi

if [ "$failures" -eq 0 ]; then
    echo "package checks passed"
fi
[ "$failures" -eq 0 ]
