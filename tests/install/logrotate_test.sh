#!/usr/bin/env bash
# The bundled logrotate file, pointed at a log in a scratch folder, rotates
# the log that the program writes, and the next run starts a new one.
# Usage: logrotate_test.sh PELVAN SOURCE_DIR
set -euo pipefail
program=$1 source=$2
command -v logrotate >/dev/null || { echo "logrotate is absent (apt-get install logrotate)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$source"/examples/pelvan.ctl "$source"/examples/nodelist.115 "$work"/
log=$work/ftn/pelvan.log
mkdir "$work/ftn"
echo "LOGFILE $log" >>"$work/pelvan.ctl"
# logrotate reads only a file that no one else may write.
sed "s|^/var/log/ftn/pelvan.log |$log |" "$source"/examples/pelvan.logrotate >"$work/logrotate.conf"
chmod 0644 "$work/logrotate.conf"
grep -qF "$log {" "$work/logrotate.conf" || fail "the example names no /var/log/ftn/pelvan.log"

run() { (cd "$work" && "$program" </dev/null >/dev/null) || fail "pelvan: exit $?"; }
# logrotate skips a line it does not know with no more than a message.
rotate() {
  local said
  said=$(logrotate --force --state "$work/state" "$work/logrotate.conf" 2>&1) || fail "logrotate: exit $?: $said"
  [[ -z $said ]] || fail "logrotate: $said"
}

run
rotate
[[ -f $log.1 && ! -e $log ]] || fail "the log was not rotated to $log.1"
run
grep -q "PELV Begin" "$log" || fail "the run after the rotation started no new log"
rotate
[[ -f $log.1 && -f $log.2.gz ]] || fail "the second rotation did not compress the older log"
gzip -dc "$log.2.gz" | grep -q "PELV End, exit status 0" || fail "the compressed log lost its lines"
echo "rotated twice; each run after a rotation starts a new log"
