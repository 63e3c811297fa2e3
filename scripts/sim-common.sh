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
