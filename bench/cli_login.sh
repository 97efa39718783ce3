#!/usr/bin/env bash
# A whole `colvane-cli login` as a process (start, directory, address, port check, login,
# announcement, log-off, exit) against the local service on loopback, next to
# `colvane-cli --help` as the baseline of starting the process at all. Reports the medians.
#
#   bench/cli_login.sh [BUILD_DIR]      (default: build; needs colvane-cli and colvane-server)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
CLI=$BUILD/tools/colvane-cli
SERVER=$BUILD/server/colvane-server
for exe in "$CLI" "$SERVER"; do
    [ -x "$exe" ] || { echo "cli_login: $exe is not built" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "cli_login: hyperfine is not installed" >&2; exit 2; }

DATA=$(mktemp -d)
SERVICE_PID=
cleanup() {
    [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
    rm -rf "$DATA"
}
trap cleanup EXIT

"$SERVER" --data "$DATA" --host 127.0.0.1 --directory-port 0 --address-port 0 --portcheck-port 0 \
    --closed-portcheck-port 0 --comm-port 0 --relay-port 0 --web-port 0 --ftp-port 0 >"$DATA/ready" 2>"$DATA/service.log" &
SERVICE_PID=$!
for _ in $(seq 100); do
    grep -q '^READY ' "$DATA/ready" 2>/dev/null && break
    sleep 0.1
done
DIRECTORY_PORT=$(sed -n 's/^READY .*directory=\([0-9]*\).*/\1/p' "$DATA/ready")
[ -n "$DIRECTORY_PORT" ] || { echo "cli_login: the service did not start" >&2; cat "$DATA/service.log" >&2; exit 1; }

printf 'bench password\n' >"$DATA/password"
chmod 600 "$DATA/password"
"$SERVER" --data "$DATA" add 100001 --nick Bench --password-file "$DATA/password" >/dev/null
# The main port the login checks (it and the three after it must be free).
MAIN_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')

LOGIN="$CLI --directory 127.0.0.1:$DIRECTORY_PORT --user 100001 --password-file $DATA/password --port $MAIN_PORT login"
$LOGIN | grep -q '"event":"login"' || { echo "cli_login: the login failed" >&2; $LOGIN >&2; exit 1; }

hyperfine -N --warmup 5 --runs "${RUNS:-100}" --export-json "$DATA/result.json" \
    -n "colvane-cli --help" "$CLI --help" \
    -n "colvane-cli login" "$LOGIN"

python3 - "$DATA/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = results["colvane-cli --help"]["median"]
login = results["colvane-cli login"]["median"]
print(f"median colvane-cli --help: {base * 1000:.2f} ms")
print(f"median colvane-cli login:  {login * 1000:.2f} ms ({login / base:.1f}x the process baseline)")
PY
