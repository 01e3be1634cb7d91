#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds, and then either starts the
# standalone application ("app") or runs every test ("test").
set -euo pipefail

mode="${1:-}"
case "$mode" in
    app|test) ;;
    *) echo "usage: $0 app|test" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build}"

packages=(
    build-essential cmake pkg-config
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libhwy-dev
    lv2-dev
)

# Only the tests need these: a test framework, an LV2 host library, a virtual display,
# valgrind to count instructions, clang with its fuzzing runtime for the fuzz targets, and a
# real host (Ardour, run headless) for both plug-in builds, and jalv on a dummy JACK server
# with xdotool for the LV2 window.
if [ "$mode" = test ]; then
    packages+=(liblilv-dev libgtest-dev libbenchmark-dev xvfb xauth x11-utils xdotool valgrind clang libclang-rt-14-dev ardour jalv jackd2)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc)"

if [ "$mode" = app ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF
    cmake --build "$build" --target Tarnwick_Standalone tarnwick-render -j "$jobs"
    exec "$build/Tarnwick_artefacts/Release/Standalone/Tarnwick"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The unit tests once more, built at -O1 with AddressSanitizer and UndefinedBehaviorSanitizer.
# The plug-in wrappers' own tests ran above and are left out here, and so are the wrappers.
# TARNWICK_SANITIZED_RUN=0 leaves this pass out.
if [ "${TARNWICK_SANITIZED_RUN:-1}" != 0 ]; then
    sanitized="${TARNWICK_SANITIZED_BUILD_DIR:-$root/build-asan}"
    cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZERS=address,undefined \
        -DTARNWICK_TEST_WRAPPERS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    cmake --build "$sanitized" --target TarnwickTests -j "$jobs"
    (cd "$sanitized" && ctest --output-on-failure -j "$jobs")
fi

# The fuzz targets, built with clang as the README's fuzzing section does, so that they keep
# compiling; each replays its seeds once (every file of its corpus folder, no fuzzing).
# TARNWICK_FUZZ_BUILD=0 leaves this pass out.
if [ "${TARNWICK_FUZZ_BUILD:-1}" != 0 ]; then
    fuzz="${TARNWICK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
    CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_FUZZERS=ON \
        -DTARNWICK_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    cmake --build "$fuzz" --target TarnwickFuzzers -j "$jobs"

    corpus="$root/tests/fuzz/corpus"
    for pair in state:SavedState sample:SampleImport midi:MidiStream xml:StateXml rendermidi:RenderMidi; do
        folder="${pair%%:*}" target="${pair#*:}"
        [ -d "$corpus/$folder" ] || continue
        find "$corpus/$folder" -type f -print0 | sort -z | xargs -0 "$fuzz/TarnwickFuzz$target" -rss_limit_mb=3072
    done
fi
