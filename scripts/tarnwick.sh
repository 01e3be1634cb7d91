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

# Seconds each phase took, printed when the command ends (also when a phase fails).
phases=()
phase_name=""
phase_start=0
began=$SECONDS

phase() {
    local now=$SECONDS
    [ -z "$phase_name" ] || phases+=("$(printf '%-22s %5d s' "$phase_name" $((now - phase_start)))")
    phase_name="${1:-}"
    phase_start=$now
}

report_phases() {
    phase
    [ "${#phases[@]}" -gt 0 ] || return 0
    echo "== phases"
    printf '  %s\n' "${phases[@]}"
    printf '  %-22s %5d s\n' total $((SECONDS - began))
}

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source juce-tools
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libhwy-dev
    lv2-dev
    dpf-source
)

# Only the tests need these: a test framework, an LV2 host library, a virtual display,
# valgrind to count instructions, clang with its fuzzing runtime for the sanitized build and the
# fuzz targets, and a real host (Ardour, run headless) for both plug-in builds, jalv on a
# dummy JACK server with xdotool for the LV2 window, and Qtractor's plug-in scanner for the
# CLAP build.
if [ "$mode" = test ]; then
    packages+=(liblilv-dev libgtest-dev libbenchmark-dev xvfb xauth x11-utils xdotool valgrind clang libclang-rt-14-dev ardour jalv jackd2 qtractor)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
    phase install
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc)"

# Every build compiles through the compiler cache. Paths under the source root are hashed as
# relative ones, so a clone in another folder is served what this one compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

if [ "$mode" = app ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF "${cache[@]}"
    cmake --build "$build" --target Tarnwick_Standalone tarnwick-render Tarnwick_CLAP -j "$jobs"
    exec "$build/Tarnwick_artefacts/Release/Standalone/Tarnwick"
fi

trap report_phases EXIT

phase configure
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=ON "${cache[@]}"
phase build
cmake --build "$build" -j "$jobs"
phase tests
(cd "$build" && ctest --output-on-failure -j "$jobs")

# One more build, with clang at -O1, every file instrumented for AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage: the unit tests run again in it (the
# plug-in wrappers, tested above, are not built there), and the fuzz targets are built from the
# same objects and replay their seeds once (every file of the corpus folder, no fuzzing), so that
# they keep building. TARNWICK_SANITIZED_RUN=0 leaves out the unit tests, TARNWICK_FUZZ_BUILD=0
# the fuzz targets.
sanitized_run="${TARNWICK_SANITIZED_RUN:-1}"
fuzz_build="${TARNWICK_FUZZ_BUILD:-1}"

if [ "$sanitized_run" != 0 ] || [ "$fuzz_build" != 0 ]; then
    sanitized="${TARNWICK_SANITIZED_BUILD_DIR:-$root/build-sanitized}"
    targets=()
    [ "$sanitized_run" = 0 ] || targets+=(TarnwickTests)
    [ "$fuzz_build" = 0 ] || targets+=(TarnwickFuzzers)

    phase "sanitized configure"
    CC=clang CXX=clang++ cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_FUZZERS=ON \
        -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_TEST_WRAPPERS=OFF "${cache[@]}" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    phase "sanitized build"
    cmake --build "$sanitized" --target "${targets[@]}" -j "$jobs"

    if [ "$sanitized_run" != 0 ]; then
        phase "sanitized tests"
        (cd "$sanitized" && ctest --output-on-failure -j "$jobs")
    fi

    if [ "$fuzz_build" != 0 ]; then
        phase "fuzz seeds"
        corpus="$root/tests/fuzz/corpus"
        for pair in state:SavedState sample:SampleImport midi:MidiStream xml:StateXml rendermidi:RenderMidi tuning:TuningFiles; do
            folder="${pair%%:*}" target="${pair#*:}"
            [ -d "$corpus/$folder" ] || continue
            find "$corpus/$folder" -type f -print0 | sort -z | xargs -0 "$sanitized/TarnwickFuzz$target" -rss_limit_mb=3072
        done
    fi
fi
