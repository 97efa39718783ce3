#!/usr/bin/env bash
# Mouth-to-ear latency of a voice call between two colvane-cli processes over the local service
# on loopback: the caller's input WAV holds a short 1 kHz click every second, the callee writes
# what it hears to its output WAV, and each click's latency is the moment it is heard minus the
# moment it was "spoken" (both WAV devices run in real time and report when they started, on the
# same clock). Reported next to the inherent delay of the design: one 40 ms block plus the
# four-block start cushion, 200 ms; the goal is below 1.25x of it. Jitter: spread of the clicks.
#
#   bench/voice_latency.sh [BUILD_DIR] [SECONDS]   (default: build, 20; needs colvane-cli and
#                                                   colvane-server)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SECONDS_OF_CALL=${2:-20}
CLI=$BUILD/tools/colvane-cli
SERVER=$BUILD/server/colvane-server
for exe in "$CLI" "$SERVER"; do
    [ -x "$exe" ] || { echo "voice_latency: $exe is not built" >&2; exit 2; }
done

DATA=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$DATA"
}
trap cleanup EXIT

"$SERVER" --data "$DATA" --host 127.0.0.1 --directory-port 0 --address-port 0 --portcheck-port 0 \
    --closed-portcheck-port 0 --comm-port 0 --relay-port 0 --web-port 0 --ftp-port 0 >"$DATA/ready" 2>"$DATA/service.log" &
PIDS+=($!)
for _ in $(seq 100); do
    grep -q '^READY ' "$DATA/ready" 2>/dev/null && break
    sleep 0.1
done
DIRECTORY_PORT=$(sed -n 's/^READY .*directory=\([0-9]*\).*/\1/p' "$DATA/ready")
[ -n "$DIRECTORY_PORT" ] || { echo "voice_latency: the service did not start" >&2; exit 1; }

printf 'bench password\n' >"$DATA/password"
chmod 600 "$DATA/password"
for n in 100001 100002; do
    "$SERVER" --data "$DATA" add $n --nick "U$n" --password-file "$DATA/password" >/dev/null
done
"$SERVER" --data "$DATA" contact 100001 100002 >/dev/null
"$SERVER" --data "$DATA" contact 100002 100001 >/dev/null

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])'; }

# The input: a 20 ms 1 kHz click every second from the third second on, each k ms after the full
# second with k = 13 * n mod 40, so that the clicks fall at every place inside a 40 ms block.
python3 - "$DATA/clicks.wav" "$SECONDS_OF_CALL" <<'PY'
import math, struct, sys, wave
seconds = int(sys.argv[2]) + 5
frames = bytearray()
for i in range(seconds * 8000):
    n = i // 8000
    t = i % 8000 - 8 * (13 * n % 40)
    v = int(16000 * math.sin(2 * math.pi * 1000 * t / 8000)) if n >= 2 and 0 <= t < 160 else 0
    frames += struct.pack('<h', v)
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(bytes(frames))
PY

common() { echo "--directory 127.0.0.1:$DIRECTORY_PORT --password-file $DATA/password --port $(free_port) --audio-port $(free_port)"; }
# shellcheck disable=SC2046
(sleep $((SECONDS_OF_CALL + 30)) | "$CLI" $(common) --user 100002 listen --accept-calls \
    --audio-out "$DATA/heard.wav" >"$DATA/callee.json") &
PIDS+=($!)
for _ in $(seq 100); do
    grep -q receiveContactList "$DATA/callee.json" 2>/dev/null && break
    sleep 0.1
done
# shellcheck disable=SC2046
"$CLI" $(common) --user 100001 call 100002 --audio-in "$DATA/clicks.wav" --seconds "$SECONDS_OF_CALL" \
    >"$DATA/caller.json"
for _ in $(seq 100); do
    grep -q '"callEnded"' "$DATA/callee.json" 2>/dev/null && break
    sleep 0.1
done
sleep 0.5

python3 - "$DATA" <<'PY'
import json, math, statistics, struct, sys, wave
d = sys.argv[1]
def active(path):
    for line in open(path):
        e = json.loads(line)
        if e.get("event") == "callState" and e.get("state") == "active":
            return e
    sys.exit(f"voice_latency: no active call in {path}")
spoke = active(f"{d}/caller.json")["inputStartedMs"]
heard_at = active(f"{d}/callee.json")["outputStartedMs"]
with wave.open(f"{d}/heard.wav") as w:
    data = w.readframes(w.getnframes())
samples = struct.unpack(f"<{len(data) // 2}h", data)
# Onsets: the first sample above the threshold after at least 0.5 s of quiet.
onsets, quiet = [], 8000
for i, s in enumerate(samples):
    if abs(s) > 3000:
        if quiet >= 4000:
            onsets.append(i)
        quiet = 0
    else:
        quiet += 1
latencies = []
for o in onsets:
    t = heard_at + o / 8.0                # ms on the shared clock
    n = round((t - spoke - 250) / 1000)    # the click it most likely is
    spoken = spoke + 1000 * n + 13 * n % 40
    latencies.append(t - spoken)
latencies = [l for l in latencies if 0 < l < 1000]
if not latencies:
    sys.exit("voice_latency: no click was heard")
base = 200.0
mean = statistics.mean(latencies)
print(f"clicks heard: {len(latencies)}")
print(f"mouth-to-ear latency: mean {mean:.1f} ms, median {statistics.median(latencies):.1f} ms, "
      f"min {min(latencies):.1f} ms, max {max(latencies):.1f} ms")
print(f"jitter: stdev {statistics.pstdev(latencies):.1f} ms, max-min {max(latencies) - min(latencies):.1f} ms")
print(f"ratio to the inherent 200 ms (one block + four-block cushion): {mean / base:.2f}x (goal < 1.25x)")
PY
