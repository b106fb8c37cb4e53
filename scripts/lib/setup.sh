# Shared by the scripts: installs what is missing and configures builds.
# Sourced, not run.

KELVARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Everything a build, the tests and the benchmarks need, from Debian's archive.
KELVARO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev fonts-liberation2
  libewf-dev ewf-tools # EWF images, and the tests make them
  libxxhash-dev # checksums of the recordings written
  mount # losetup: the tests read disk devices through loop devices
  dbus-daemon # the drive tests run a message bus of their own
  xvfb # the screenshot test runs an X server of its own
  strace desktop-file-utils appstream dpkg-dev
  file # CPack asks it which packaged files are programs
  locales # sources the tests compile locales from
  ffmpeg # the recovery tests make program streams with it
  mjpegtools dvdauthor # and with a second encoder and multiplexer, some laid out as a DVD's VOB
  libavcodec-dev libswscale-dev libavutil-dev # a recording's pictures are decoded and scaled with them
)

# The fuzzers are built with clang and its libFuzzer runtime.
KELVARO_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

kelvaro_install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "Installing the packages Kelvaro needs: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

kelvaro_jobs() { nproc 2>/dev/null || echo 2; }

# The fuzz targets and their replay tests, built with clang in build-fuzz.
kelvaro_build_fuzzers() {
  CC=clang CXX=clang++ cmake -S "$KELVARO_ROOT" -B "$KELVARO_ROOT/build-fuzz" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_FUZZ=ON \
    -DKELVARO_BUILD_TESTS=OFF -DKELVARO_BUILD_BENCH=OFF -DKELVARO_BUILD_GUI=OFF
  cmake --build "$KELVARO_ROOT/build-fuzz" -j "$(kelvaro_jobs)"
}

# The Debian package, built optimised in build-package.
kelvaro_build_package() {
  cmake -S "$KELVARO_ROOT" -B "$KELVARO_ROOT/build-package" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKELVARO_WERROR=ON \
    -DKELVARO_BUILD_GUI=ON -DKELVARO_BUILD_TESTS=OFF -DKELVARO_BUILD_BENCH=OFF -DKELVARO_PACKAGE_CHECK=ON
  cmake --build "$KELVARO_ROOT/build-package" -j "$(kelvaro_jobs)"
  rm -f "$KELVARO_ROOT"/build-package/kelvaro_*.deb
  (cd "$KELVARO_ROOT/build-package" && cpack -G DEB)
}
