#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer too) in
# build-fuzz and runs each for SECONDS (default 60) from its seed corpus in fuzz/corpus.  New
# inputs it finds go to a temporary folder, not into the tree; a crash leaves its input in the
# current folder (crash-*), and the script fails.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_script fuzz_regedit fuzz_descriptors fuzz_ioctl)
build_dir=${FUZZ_BUILD_DIR:-"$root/build-fuzz"}

# clang and its fuzzer runtime, from the system's packages when missing.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRL_FUZZ=ON -DKRL_SANITIZE=ON -DKRL_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  corpus=${target#fuzz_}
  mkdir -p "$work/$corpus"
  echo "fuzz: $target for ${seconds}s"
  "$build_dir/fuzz/$target" -max_total_time="$seconds" -print_final_stats=0 "$work/$corpus" "$root/fuzz/corpus/$corpus" \
    2>"$work/$target.log" || { tail -50 "$work/$target.log"; exit 1; }
done
