#!/usr/bin/env bash
# The whole program against the stand-in service: start it on a free loopback port in its test
# mode, sign in, rewrite an article through the main window, and check what the windows showed.
#   tour.sh STANDIN TOUR OUTPUT_DIR
set -euo pipefail
standin=$1
tour=$2
out=$3
rm -rf "$out"
mkdir -p "$out"

source "$(dirname "$0")/standin.sh"
trap 'kill ${pid:-} 2> /dev/null || true' EXIT
start_standin "$standin" "$out/standin.log" --data "$out/standin.db" --test-captcha 4321

# A VIP member may use every strength, and signs in for the day.
"$tour" "$out/vip" "$base" vipdemo vip12345 4321 | tee "$out/vip.log"
grep -q 'signed in as vipdemo (VIP会员)' "$out/vip.log"
for mode in V1正常润色 V2中度润色 V3变态润色; do
    grep -q "mode $mode, before 212 characters" "$out/vip.log"
done
grep -q 'message shown: 【VIP会员】vipdemo,欢迎您回来！' "$out/vip.log"
grep -q 'message shown: 签到成功' "$out/vip.log"
[ "$(grep -c 'message shown' "$out/vip.log")" -eq 2 ]

# The account was remembered in the tour's own settings, scrambled, and the password was not.
grep -q '^username=.' "$out/vip/config/runse/Config.ini"
grep -qx $'pass=\r' "$out/vip/config/runse/Config.ini"
if grep -q 'vipdemo\|vip12345' "$out/vip/config/runse/Config.ini"; then
    echo "Config.ini holds the account or the password in the clear" >&2
    exit 1
fi

# An ordinary member is held to the first mode, with the message, and still gets the rewrite.
"$tour" "$out/ordinary" "$base" demo demo1234 4321 | tee "$out/ordinary.log"
grep -q 'signed in as demo (注册会员)' "$out/ordinary.log"
grep -q 'mode V1正常润色' "$out/ordinary.log"
grep -q 'asked for V3, mode now V1正常润色' "$out/ordinary.log"
grep -q 'message shown: 你还不是VIP会员，注册会员请使用V1写作' "$out/ordinary.log"

# A wrong captcha signs nobody in.
if "$tour" "$out/refused" "$base" demo demo1234 0000 > "$out/refused.log"; then
    echo "signed in with a wrong captcha" >&2
    exit 1
fi
grep -q 'could not sign in' "$out/refused.log"
echo "tour against the stand-in: passed"
