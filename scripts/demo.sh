#!/usr/bin/env bash
# Sets up and builds the viewer and the reference render server, starts the server on loopback
# with a fresh password and connects the viewer to it. Without a display the viewer runs
# headless for a fixed number of updates, writes what it showed to out/demo.png and a summary
# is printed; with a display it opens its window and the demo ends when the window is closed.
# Extra arguments go to the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${HALVORA_BUILD_DIR:-$root/build/release}
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$jobs" --target halvora halvora_render_server_tool

out=$root/out
mkdir -p "$out"
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

frames=${DEMO_FRAMES:-48}
size=${DEMO_SIZE:-1280x1024}
# A new password for every run; the server takes it from its environment, so that it does not
# show in the process list.
password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 8)
headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi
server_args=(--port 0 --port-file "$work/port" --once --size "$size" --stats-file "$work/stats")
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
echo "render server on 127.0.0.1:$port (log: $out/demo-server.log)"

viewer=("$build/halvora" -renderdisplay "127.0.0.1:$port" -password "$password")
if [ "$headless" = 1 ]; then
  snapshot=$out/demo.png
  rm -f "$snapshot"
  started=$(date +%s.%N)
  HALVORA_CONNECT_PAUSE_MS=${HALVORA_CONNECT_PAUSE_MS:-0} "${viewer[@]}" -updates "$frames" -snapshot "$snapshot" \
    -loglevel 0 -logfile "$out/demo-viewer.log" "$@"
  ended=$(date +%s.%N)
else
  "${viewer[@]}" "$@"
fi
wait "$server_pid"
server_pid=

if [ "$headless" = 1 ]; then
  echo "snapshot: $snapshot"
  awk -F= -v started="$started" -v ended="$ended" '
    /^updates=/ { updates = $2 }
    /^update_bytes=/ { bytes = $2 }
    /^bytes_sent=/ { sent = $2 }
    /^pixels=/ { pixels = $2 }
    /^mark.first_request=/ { first = $2 }
    /^mark.last_update_sent=/ { last = $2 }
    /^rect\./ {
      split($2, f, ","); label = substr($1, 6)
      if (f[3] > 0) used = used sprintf("  %-36s %5d rectangles %11d bytes\n", label, f[1], f[2])
    }
    END {
      span = (last - first) / 1000
      seconds = ended - started
      printf "frames:              %d in %.2f s (viewer run %.2f s)\n", updates, span, seconds
      printf "megapixels/second:   %.1f\n", (span > 0 ? pixels / span / 1e6 : 0)
      printf "bytes on the wire:   %d (updates %d)\n", sent, bytes
      printf "compression ratio:   %.1f : 1 against 4 bytes per pixel\n", (bytes > 0 ? pixels * 4 / bytes : 0)
      printf "codecs used:\n%s", used
    }' "$work/stats"
fi
