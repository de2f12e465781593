#!/usr/bin/env bash
# An update from end to end: the stand-in publishes version 2.4 with a file signed by the build's
# key; the tour starts the program (in a sandbox folder), answers the question with yes, presses
# "立即更新" and ends; the swap script then replaces the program from the staging folder and starts
# the new one.
#   update.sh STANDIN TOUR OUTPUT_DIR PRIVATE_KEY
set -euo pipefail
standin=$1
tour=$2
out=$3
key=$4
rm -rf "$out"
mkdir -p "$out/installed"
# Only its owner may write the program's folder, or the program refuses to update itself.
chmod 755 "$out/installed"

# The installed program, and its new version: a program that says it has started.
program="$out/installed/runse"
printf '#!/bin/sh\necho "runse 2.3"\n' > "$program"
chmod 755 "$program"
new="$out/runse-2.4"
printf '#!/bin/sh\necho "runse 2.4 started" > "$(dirname "$0")/started"\n' > "$new"
signature=$(bash "$(dirname "$0")/../../scripts/sign-update.sh" "$new" 2.4 "$key")

source "$(dirname "$0")/standin.sh"
trap 'kill ${pid:-} 2> /dev/null || true' EXIT
start_standin "$standin" "$out/standin.log" --data "$out/standin.db" --test-captcha 4321
kill "$pid"
wait "$pid" 2> /dev/null || true

# The same stand-in again on the same port, now publishing 2.4.
port=${base##*:}
printf '润色 更新信息\r\n版本号：【2.4】\r\n下载地址：【%s/update/runse-2.4】\r\n更新内容：【2.4 版本：\r\n1. 更新更安全：只装发布者签名的文件。\r\n2. 登录窗口更好用。】\r\n签名：【%s】\r\n' \
    "$base" "$signature" | iconv -f UTF-8 -t GBK > "$out/update-info.txt"
"$standin" --port "$port" --data "$out/standin.db" --update-info "$out/update-info.txt" --update-file "$new" \
    --quiet > "$out/standin2.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "$base/" && break
    sleep 0.1
done

"$tour" "$out/shots" "$base" --update "$program" | tee "$out/update.log"
grep -q 'message shown: 软件版本已更新至：2.4，是否更新？' "$out/update.log"
grep -q 'tour: update handed over to the swap script' "$out/update.log"

# The tour has ended: the script swaps the program and starts the new one.
for _ in $(seq 150); do
    [ -f "$out/installed/started" ] && break
    sleep 0.1
done
[ -f "$out/installed/started" ] || { echo "the new version did not start" >&2; exit 1; }
grep -q 'runse 2.4 started' "$out/installed/started"
cmp -s "$program" "$new" || { echo "the program was not replaced by the download" >&2; exit 1; }
[ "$(stat -c %a "$program")" = 755 ] || { echo "the program lost its run bit" >&2; exit 1; }
# The download was staged in a folder of its own, which the script removes with itself.
staged() { find "$out/installed" -mindepth 1 -maxdepth 1 -name '.runse-update-*' | grep -q .; }
for _ in $(seq 50); do
    staged || break
    sleep 0.1
done
! staged || { echo "the staging folder stayed" >&2; exit 1; }
[ ! -e "$out/installed/update1.sh" ] || { echo "a swap script was left beside the program" >&2; exit 1; }
[ ! -e "$out/installed/update.exe.tmp" ] || { echo "a download was left beside the program" >&2; exit 1; }
echo "update against the stand-in: passed"
