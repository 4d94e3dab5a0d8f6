#!/usr/bin/env bash
# Sets up and builds the viewer, the test login server and the reference render server, starts
# both servers on loopback and logs the viewer in: STARTTLS to the login server with a
# certificate made for this run, PLAIN with a fresh password, then RFB over TLS to the render
# node the login server names. Without a display the viewer logs in from the command line, runs
# headless for a fixed number of updates, writes what it showed to out/demo.png and a summary
# is printed; with a display it shows its login dialog and the demo ends when the window is
# closed. Extra arguments go to the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${HALVORA_BUILD_DIR:-$root/build/release}
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$jobs" --target halvora halvora_render_server_tool halvora_login_server_tool

out=$root/out
mkdir -p "$out"
work=$(mktemp -d)
server_pid=
login_pid=
cleanup() {
  for pid in $server_pid $login_pid; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

frames=${DEMO_FRAMES:-48}
size=${DEMO_SIZE:-1280x1024}
# New passwords for every run; the servers take them from their environment, so that they do
# not show in the process list.
password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 8)
login_password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 12)
# One certificate for both servers, made for this run: the viewer trusts it through its operator
# certificate setting in a settings store of the demo's own, and accepts the render node's
# because it is the login server's own.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export HALVORA_CONFIG_DIR=$work/config
mkdir -p "$HALVORA_CONFIG_DIR"
printf '[Software]\nHalvora\\extracerts=%s\n' "$work/cert.pem" > "$HALVORA_CONFIG_DIR/registry.ini"
headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi
server_args=(--port 0 --port-file "$work/port" --once --size "$size" --stats-file "$work/stats"
  --tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
if [ "$headless" = 1 ]; then server_args+=(--frames "$frames"); else server_args+=(--fps 10); fi

HALVORA_RENDER_PASSWORD=$password "$build/tools/render_server/halvora-render-server" "${server_args[@]}" \
  > "$out/demo-server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$out/demo-server.log"; exit 1; }
  sleep 0.05
done
port=$(cat "$work/port")
echo "render server on 127.0.0.1:$port over TLS (log: $out/demo-server.log)"

HALVORA_LOGIN_PASSWORD=$login_password HALVORA_RENDER_PASSWORD=$password \
  "$build/tools/login_server/halvora-login-server" --port 0 --port-file "$work/login-port" \
  --once --server-name localhost --tls required --cert "$work/cert.pem" --key "$work/key.pem" \
  --user demo --render-node "127.0.0.1:$port" --render-tls > "$out/demo-login.log" 2>&1 &
login_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/login-port" ] && break
  kill -0 "$login_pid" 2>/dev/null || { cat "$out/demo-login.log"; exit 1; }
  sleep 0.05
done
login_port=$(cat "$work/login-port")
echo "login server on localhost:$login_port, STARTTLS and PLAIN (log: $out/demo-login.log)"

viewer=("$build/halvora" -loginhost "localhost:$login_port")
if [ "$headless" = 1 ]; then
  snapshot=$out/demo.png
  rm -f "$snapshot"
  started=$(date +%s.%N)
  HALVORA_CONNECT_PAUSE_MS=${HALVORA_CONNECT_PAUSE_MS:-0} "${viewer[@]}" -username demo \
    -password "$login_password" -updates "$frames" -snapshot "$snapshot" \
    -loglevel 1 -logfile "$out/demo-viewer.log" "$@"
  ended=$(date +%s.%N)
else
  echo "log in as user 'demo' with password '$login_password'"
  "${viewer[@]}" "$@"
fi
wait "$server_pid"
server_pid=
kill "$login_pid" 2>/dev/null || true
wait "$login_pid" 2>/dev/null || true
login_pid=

if [ "$headless" = 1 ]; then
  echo "snapshot: $snapshot"
  awk -F= -v started="$started" -v ended="$ended" '
    /^updates=/ { updates = $2 }
    /^update_bytes=/ { bytes = $2 }
    /^bytes_sent=/ { sent = $2 }
    /^pixels=/ { pixels = $2 }
    /^mark.first_request=/ { first = $2 }
    /^mark.last_update_sent=/ { last = $2 }
    /^session_started_unix_ms=/ { connected = $2 / 1000 }
    /^rect\./ {
      split($2, f, ","); label = substr($1, 6)
      if (f[3] > 0) used = used sprintf("  %-36s %5d rectangles %11d bytes\n", label, f[1], f[2])
    }
    END {
      span = (last - first) / 1000
      seconds = ended - started
      printf "login:               %.2f s (viewer start to the render connection, TLS both ways)\n", connected - started
      printf "session:             %.2f s (render connection to the last update)\n", ended - connected
      printf "frames:              %d in %.2f s (viewer run %.2f s)\n", updates, span, seconds
      printf "megapixels/second:   %.1f\n", (span > 0 ? pixels / span / 1e6 : 0)
      printf "bytes on the wire:   %d (updates %d)\n", sent, bytes
      printf "compression ratio:   %.1f : 1 against 4 bytes per pixel\n", (bytes > 0 ? pixels * 4 / bytes : 0)
      printf "codecs used:\n%s", used
    }' "$work/stats"
fi
