# Shell functions that scripts/demo-run and scripts/window-demo share, to be
# sourced: a private adb server and the simulated emulators behind it.

# True when nothing accepts connections on 127.0.0.1:$1.
port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Prints a loopback port in 20000-31999 that nothing listens on: outside 5037,
# the emulator range 5555-5585 and the range the system hands out to
# outgoing connections (from 32768), whose ports are bound without listening.
free_port() {
  local p
  for _ in $(seq 1 20); do
    p=$((20000 + RANDOM % 12000))
    if port_is_free "$p"; then echo "$p"; return 0; fi
  done
  return 1
}

# Starts an adb server on a free port and sets adb_port to it.
start_adb_server() {
  local p
  adb_port=""
  for _ in 1 2 3 4 5 6 7 8; do
    p="$(free_port)" || continue
    if adb -P "$p" start-server >/dev/null 2>&1; then adb_port="$p"; return 0; fi
  done
  echo "Could not start an adb server on a free port." >&2
  return 1
}

# wait_for_devsim OUTPUT PID: prints the port that the emulator started with
# --port 0 (its standard output in OUTPUT) listens on, once it says so.
wait_for_devsim() {
  local port
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^devsim listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1")"
    if [ -n "$port" ]; then echo "$port"; return 0; fi
    kill -0 "$2" 2>/dev/null || { cat "$1" >&2; return 1; }
    sleep 0.1
  done
  echo "The simulated emulator did not start." >&2
  return 1
}

# The file that marks a folder as one of these scripts' output folders.
out_marker=".talmyr-script-output"

# True when the existing folder DIR is one of these scripts' output folders:
# it holds the marker or is empty, or it is one of the places in BUILD, a
# CMake build folder, that the scripts and the test runs write to by default
# (kept from runs before the marker): BUILD/demo/NAME, BUILD/window-demo,
# BUILD/windows-window, BUILD/windows-paths, BUILD/faults/NAME,
# BUILD/e2e/NAME, BUILD/e2e/faults/NAME. Any other folder in BUILD may be a
# user's.
is_script_out_dir() {
  local dir="$1" build="$2" real rel
  [ -f "$dir/$out_marker" ] && return 0
  [ -z "$(ls -A -- "$dir" 2>/dev/null || echo unreadable)" ] && return 0
  [ -f "$build/CMakeCache.txt" ] || return 1
  real="$(realpath -m -- "$dir")"
  rel="${real#"$(realpath -m -- "$build")"/}"
  [ "$rel" != "$real" ] || return 1
  case "$rel" in
    window-demo | windows-window | windows-paths) return 0 ;;
  esac
  [ "${rel%/*}" != "$rel" ] || return 1
  case "${rel%/*}" in
    demo | faults | e2e | e2e/faults) return 0 ;;
  esac
  return 1
}

# claim_out_dir DIR BUILD: makes DIR an empty output folder holding only the
# marker, replacing an earlier one. Any other existing DIR (a user's folder, a
# file, a link) is left alone with one line on standard error, and the
# status is 1.
claim_out_dir() {
  local dir="$1" build="$2" why=""
  if [ -L "$dir" ]; then
    why="it is a link"
  elif [ -e "$dir" ] && [ ! -d "$dir" ]; then
    why="it is a file"
  elif [ -d "$dir" ] && ! is_script_out_dir "$dir" "$build"; then
    why="it holds files this script did not make (no $out_marker in it)"
  fi
  if [ -n "$why" ]; then
    echo "Not replacing $dir: $why; give --out a new or empty folder." >&2
    return 1
  fi
  rm -rf -- "$dir" && mkdir -p -- "$dir" &&
    echo "An output folder of the project's scripts; their next run with it replaces it." >"$dir/$out_marker"
}
