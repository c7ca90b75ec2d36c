# Helpers shared by the scripts: building presets and running Wine.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

build_preset() {
  # A folder that an older checkout configured for another generator than the presets' Ninja starts afresh.
  local cache=$root/build/$1/CMakeCache.txt fresh=()
  [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" && fresh=(--fresh)
  cmake --preset "$1" -S "$root" "${fresh[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# True when this host can start 32-bit Windows programs (32-bit Wine needs 32-bit Linux code to run).
can_run_win32() {
  [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Creates the build's Wine prefix once, without prompts, and keeps one wineserver alive until stop_wine.
start_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local loader=/usr/lib/wine/wine64
  # Start the prefix's background services here, with their output going nowhere: started by the first test
  # program instead, they would inherit ctest's output pipe and keep it open, and ctest would wait for them.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$loader" wineboot -i >/dev/null 2>&1
  else
    "$loader" wineboot >/dev/null 2>&1
  fi
  wineserver -p >/dev/null 2>&1 || true
}

stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
}
