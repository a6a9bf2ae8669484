#!/usr/bin/env bash
# Network streams from the recorder on loopback:
#  1. peak memory (RSS) while streaming a 2 GiB recording from an unpaced
#     recorder for a while: our library (in a harness that keeps a copy of
#     the last picture, as a window does, and paints nothing)
#     beside ffplay and mpv playing the same URL (each in a window on a
#     virtual X server, sound to a null device);
#  2. a recorder killed and restarted mid-stream (paced at real time): how
#     long after the restart the pictures move on, and from where.
# The recording (a 10 s clip copied 360 times into one file, one hour, 2 GiB)
# is made in a temporary folder and removed at the end.
set -euo pipefail
source "$(dirname "$0")/../recorder/lib.sh"
bench_build_targets varnel-recorder stream_bench
seconds=${STREAM_BENCH_SECONDS:-20}

work=$(mktemp -d)
xvfb_pid=
trap 'stop_recorder; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
free_mb=$(df -Pm "$work" | awk 'NR == 2 {print $4}')
[ "$free_mb" -gt 6000 ] || { echo "needs 6 GB free in $(dirname "$work"), has $free_mb MB" >&2; exit 1; }

name=ch1_20261209_100000_110000.mp4
mkdir -p "$work/recordings"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=1000:sample_rate=48000 \
  -t 10 -vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast -b:v 4600k -maxrate 4600k -bufsize 2M \
  -g 50 -c:a aac -b:a 128k "$work/clip.mp4"
for _ in $(seq 360); do echo "file '$work/clip.mp4'"; done > "$work/list.txt"
# Index first, as a recorder that streams its files writes them: a stream
# paced at real time would otherwise spend seconds reaching the index at the
# end before the first picture.
ffmpeg -loglevel error -f concat -safe 0 -i "$work/list.txt" -c copy -movflags +faststart "$work/recordings/$name"
rm -f "$work/clip.mp4" "$work/list.txt"
size_mb=$(($(stat -c %s "$work/recordings/$name") / 1048576))

start_recorder "$work/recordings"
url="http://246135:246135@127.0.0.1:$recorder_port/stream/$name"

# peak_rss_mb CMD...: runs CMD for $seconds s, then its peak RSS in MB.
peak_rss_mb() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak
  sleep "$seconds"
  peak=$(awk '/^VmHWM:/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status" 2>/dev/null || echo "?")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$peak"
}

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=dummy

read -r ours_mb ours_played < <(timeout $((seconds + 60)) "$bench_build/bin/stream_bench" memory "$recorder_port" "$name" "$seconds")
ffplay_mb=$(peak_rss_mb ffplay -loglevel error -autoexit "$url")
mpv_mb=$(peak_rss_mb mpv --no-config --really-quiet --vo=x11 --ao=null "$url")
echo "== peak memory streaming a ${size_mb} MiB recording (unpaced recorder on loopback, ${seconds} s of play)"
echo "  our library (harness, pictures copied, not painted): $ours_mb MB (played $ours_played ms; goal < 150 MB)"
echo "  ffplay:                                             $ffplay_mb MB"
echo "  mpv:                                                $mpv_mb MB"
stop_recorder

echo "== recorder killed and restarted mid-stream (paced at real time, down 1 s each time)"
echo "  our library (harness, 20 s buffer as the remote window sets):"
timeout 300 "$bench_build/bin/stream_bench" restart "$bench_build/bin/varnel-recorder" "$work/recordings" "$name" 3 |
  sed 's/^/    /'
echo "  mpv (FFmpeg's HTTP reconnection on; its play position read over its IPC socket):"
port=$(free_port)
timeout 300 python3 "$(dirname "$0")/restart_other.py" "http://246135:246135@127.0.0.1:$port/stream/$name" \
  "$bench_build/bin/varnel-recorder" "$work/recordings" "$port" 3 | sed 's/^/    /'
echo "  ffplay: not measured (its status clock runs on with the wall clock while it waits for data)"
echo "  (goal: pictures again within 3000 ms of the restart, from where they stopped)"
