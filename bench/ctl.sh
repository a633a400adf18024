#!/usr/bin/env bash
# orvel-ctl's figures for the benchmark table, as ratios: its start-up (a command that needs no unit), and
# a `set` on a port of its own and through the running orvel-control (offscreen) against the protocol's
# floor, five paced requests of 60 ms. With --scripts SECONDS, ten scripts also loop set and get through
# the program for that long; every answer is counted and the simulator's trace is checked for commands cut
# into by others. Prints Markdown rows.
#
#   bench/ctl.sh [--runs N] [--scripts SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=20
scripts=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --scripts) scripts=$2; shift 2 ;;
    *) echo "usage: bench/ctl.sh [--runs N] [--scripts SECONDS]" >&2; exit 2 ;;
  esac
done
cmake --build build -j2 --target orvel-ctl orvel-control orvel-unitsim >/dev/null
bin=$PWD/build/bin
work=$(mktemp -d /tmp/orvel-bench-ctl-XXXXXX)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
sim_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/orvel-unitsim" --units 3,7 --registers unitsim/demo-registers.txt --link "$work/tty" \
  --trace "$work/trace.jsonl" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/tty" ] && break; sleep 0.1; done

# Milliseconds of wall time of one run of the command, the best and the median of $runs.
times() {
  local t=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f %.1f\n", a[1] / 1000, a[int((NR + 1) / 2)] / 1000 }'
}
row() {  # label, best, median, floor (ms; 0: none)
  if [ "$4" = 0 ]; then
    echo "| $1 | median $3 ms, best $2 ms |"
  else
    echo "| $1 | $(awk -v m="$3" -v f="$4" 'BEGIN { printf "%.3f", m / f }') (median $3 ms / $4 ms; best $2 ms) |"
  fi
}

read -r best median < <(times "$bin/orvel-ctl" params)
row "orvel-ctl start-up (\`params\`, no unit; $runs runs)" "$best" "$median" 0
read -r best median < <(times "$bin/orvel-ctl" --port "$work/tty" set 3 K1 bars on)
row "\`set\` on a port of its own: wall time / 5 × 60 ms ($runs runs)" "$best" "$median" 300

mkdir -p "$work/data/Bmp" && cp build/bin/Bmp/* "$work/data/Bmp/"
printf '%s\r\n' "$work/tty" >"$work/data/COM.ini"
(cd "$work/data" && QT_QPA_PLATFORM=offscreen exec "$bin/orvel-control") >"$work/program.out" 2>&1 &
program_pid=$!
# Up once it answers; the first command waits in its queue for the poll.
for _ in $(seq 100); do
  "$bin/orvel-ctl" --data-dir "$work/data" get 3 >/dev/null 2>&1 && break
  sleep 0.2
done
read -r best median < <(times "$bin/orvel-ctl" --data-dir "$work/data" set 3 K1 bars on)
row "\`set\` through the running program: wall time / 5 × 60 ms ($runs runs)" "$best" "$median" 300

if ((scripts > 0)); then
  from=$(wc -l <"$work/trace.jsonl")
  end=$((SECONDS + scripts))
  for s in $(seq 10); do
    (
      n=0 bad=0
      while ((SECONDS < end)); do
        c=$((s % 4 + 1))
        "$bin/orvel-ctl" --data-dir "$work/data" set 7 "K$c" logo2 on >/dev/null || bad=$((bad + 1))
        "$bin/orvel-ctl" --data-dir "$work/data" get 7 >/dev/null || bad=$((bad + 1))
        n=$((n + 2))
      done
      echo "$n $bad" >"$work/script$s"
    ) &
  done
  wait $(jobs -p | grep -v -e "^$sim_pid\$" -e "^$program_pid\$") 2>/dev/null || true
  total=$(cat "$work"/script* | awk '{ n += $1; b += $2 } END { print n, b }')
  # Every request from the scripts' start on must belong to a whole set (select, select, read, select,
  # write on one register) or a whole get (the twelve reads of the colour bars and logos).
  check=$(tail -n +"$((from + 1))" "$work/trace.jsonl" | python3 -c '
import json, sys
regs = [0x4E,0x6E,0x8E,0xAE,0x4C,0x6C,0x8C,0xAC,0x4C,0x6C,0x8C,0xAC]
r = [bytes.fromhex(f["bytes"].replace(" ", "")) for f in map(json.loads, sys.stdin) if f["from"] == "host" and f["kind"] == "frame"]
i = sets = gets = 0
def sel(i, reg): return i < len(r) and r[i][6] == 0 and r[i][9] == reg
def rd(i): return i < len(r) and r[i][6] == 6 and r[i][9] == 1
while i < len(r):
    if sel(i, r[i][9]) and sel(i+1, r[i][9]) and rd(i+2) and sel(i+3, r[i][9]) and i+4 < len(r) and r[i+4][6] == 4:
        i += 5; sets += 1; continue
    if all(sel(i+2*k, regs[k]) and rd(i+2*k+1) for k in range(12)):
        i += 24; gets += 1; continue
    print("cut into at request", i); sys.exit()
print(f"{sets} sets and {gets} gets, none cut into")
')
  echo "| ten scripts looping set and get through the program for $scripts s | $(echo "$total" | awk '{ print $1 " commands, " $2 " failed" }'); $check |"
fi
