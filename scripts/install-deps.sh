#!/usr/bin/env bash
# Installs what the project builds, tests and runs with, from Debian's
# packages: those that are missing. That includes the Python package's
# build (pybind11, Python's headers, numpy) and what it imports (pandas;
# xarray with netCDF4 for series files; tqdm for progress bars). With
# --tests, also what only the tests use: the German locale de_DE.UTF-8,
# whose decimal comma a test sets to show that the tables do not depend on
# the C locale, R's ncdf4 and ncdump (readers of the runs' series files),
# pytest, nbclient with ipykernel and matplotlib (the example notebook),
# dask.distributed (run_many on a cluster of worker processes),
# scikit-build with venv (pip's build of the package), Chromium with the
# browser driver puppeteer-core from npm (the browser tests), besides what
# the site needs, and the cross compilers and emulators of the other
# targets' builds (scripts/build-cross.sh): GCC for aarch64 with qemu-user
# and MinGW-w64 with wine64 (emscripten is the site's). With --web, what the
# site needs (scripts/build-web.sh): emscripten, Node.js, Sphinx with MyST
# and the Furo theme. (The Slurm test installs Slurm and munge itself, see
# tests/slurm.)
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev libssl-dev
          qt6-base-dev libgl-dev fonts-dejavu-core libcairo2-dev libpng-dev
          libnetcdf-dev zlib1g-dev libfmt-dev libfast-float-dev git xvfb xauth time
          pybind11-dev python3-dev python3-numpy python3-pandas python3-xarray python3-netcdf4 python3-tqdm)
# The site (scripts/build-web.sh): the engine in WebAssembly, and the manual.
web_packages=(emscripten nodejs python3-sphinx python3-myst-parser furo)
tests=false
case ${1:-} in
  --tests)
    tests=true
    packages+=(locales r-cran-ncdf4 netcdf-bin
               python3-pytest python3-distributed python3-nbclient python3-nbformat python3-ipykernel python3-matplotlib
               python3-skbuild python3-setuptools python3-venv
               "${web_packages[@]}" chromium
               g++-aarch64-linux-gnu qemu-user g++-mingw-w64-x86-64-posix wine64)
    ;;
  --web)
    packages+=("${web_packages[@]}")
    ;;
esac
# npm comes with some builds of nodejs, and in a package of its own with Debian's.
command -v npm > /dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $tests; then
  # The browser tests' driver, puppeteer-core, at the version of the lock
  # file, into web/node_modules (it drives Debian's chromium and downloads
  # no browser of its own).
  if [[ ! web/node_modules/.package-lock.json -nt web/package-lock.json ]]; then
    npm ci --prefix web --no-audit --no-fund --loglevel=error > /dev/null
  fi
fi
if $tests && ! locale -a 2> /dev/null | grep -qix 'de_DE\.utf-\?8'; then
  # Enabled in /etc/locale.gen, so that locale-gen keeps it when it runs again.
  sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  grep -qx 'de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen > /dev/null
fi
