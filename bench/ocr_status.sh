#!/usr/bin/env bash
# ocr-status over three complete profiles (random model files at their size
# floors, 210 MB in all) against sha256sum of the same nine files.
# Usage: bench/ocr_status.sh [engine] [runs]
# Prints the median wall time of each and their ratio. The files stay in the
# page cache between runs, so both sides measure digest speed, not the disk.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
engine=${1:-$top/build/release/vorlix-engine}
runs=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export VORLIX_OCR_MODELS_DIR=$work/models
files=()
make_file() {  # path bytes
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom > "$1"
  files+=("$1")
}
for language in english latin chinese; do
  dir=$VORLIX_OCR_MODELS_DIR/rapidocr-$language
  recognizer=5000000
  [ "$language" = chinese ] && recognizer=50000000
  make_file "$dir/detection/v5/det.onnx" 50000000
  make_file "$dir/languages/$language/rec.onnx" "$recognizer"
  make_file "$dir/languages/$language/dict.txt" 100
done

median() {  # command...
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

"$engine" ocr-status | grep -q '"installed": true' || { echo "profiles not complete" >&2; exit 1; }
cat "${files[@]}" > /dev/null  # warm the page cache
engine_us=$(median "$engine" ocr-status)
sum_us=$(median sha256sum "${files[@]}")
echo "files: ${#files[@]}, bytes: $(cat "${files[@]}" | wc -c)"
echo "ocr-status median: $((engine_us / 1000)) ms"
echo "sha256sum median:  $((sum_us / 1000)) ms"
awk -v a="$engine_us" -v b="$sum_us" 'BEGIN { printf "ratio (ocr-status / sha256sum): %.2f\n", a / b }'
