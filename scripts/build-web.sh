#!/usr/bin/env bash
# Builds the site into build-web/site/: the simulation page (index.html),
# the engine it runs (WebAssembly, built into build-web/wasm/) and the
# manual (manual/, with Sphinx, every warning an error, after its Python
# examples have run as doctests against the native build's package). Any static host can serve the folder; --serve [PORT]
# serves it here afterwards (scripts/serve-web.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
serve=false
if [[ ${1:-} == --serve ]]; then
  serve=true
  shift
fi
scripts/install-deps.sh --web
site=build-web/site
wasm_dir=${PA_WASM_BUILD_DIR:-build-web/wasm}

# The native build's Python package, whose docstrings and examples the
# manual shows.
BUILD_TARGETS="_core parochial_altruism_files" scripts/build.sh
# The engine in WebAssembly.
if [[ -z ${PA_WASM_BUILD_DIR:-} ]]; then
  if [[ ! -x scripts/build-cross.sh ]]; then
    echo "$0: this checkout has no WebAssembly build (scripts/build-cross.sh)" >&2
    exit 1
  fi
  # With WebAssembly's 128-bit SIMD, which every current browser has: the
  # kernels' vectors become its instructions (the same results, in about
  # half the time).
  BUILD_DIR=$wasm_dir BUILD_TARGETS=pa-web-engine scripts/build-cross.sh wasm -DCMAKE_CXX_FLAGS=-msimd128
fi

rm -rf "$site.new"
mkdir -p "$site.new/engine"
cp web/*.html "$site.new/"
cp -r web/css web/js "$site.new/"
cp "$wasm_dir/web/engine/pa-web-engine.js" "$wasm_dir/web/engine/pa-web-engine.wasm" "$site.new/engine/"

export PYTHONPATH=$PWD/build/python
/usr/bin/python3 -m sphinx -q -W --keep-going -b doctest docs build-web/doctest
/usr/bin/python3 -m sphinx -q -W --keep-going -b html -d build-web/doctrees docs "$site.new/manual"
rm -rf "$site" && mv "$site.new" "$site"
echo "The site is in $site/"
if $serve; then exec scripts/serve-web.sh "$@"; fi
