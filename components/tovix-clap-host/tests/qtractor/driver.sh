#!/usr/bin/env bash
# One plug-in in Debian's qtractor: driver.sh KIND BUNDLE STUB WORK SHOTS
#   KIND   synth (MIDI track) | fx | probe (audio track)
#   BUNDLE the .clap bundle;  STUB the ALSA-sequencer stand-in (.so);  WORK a fresh folder for this run
#   SHOTS  folder for the screenshots (qtractor-KIND-*.png)
# Everything runs with HOME=WORK/home, on a private Xvfb display, against the JACK server named by
# JACK_DEFAULT_SERVER (the caller's); every process started here is ended here, by pid.
# Prints "PASS <case>" / "FAIL <case>: ..." / "INFO ..." lines.
set -u
kind=$1 bundle=$2 stub=$3 work=$4 shots=$5
here="$(cd "$(dirname "$0")" && pwd)"
home="$work/home" sess="$work/sess"
mkdir -p "$home/.config/rncbc.org" "$home/run" "$sess" "$shots"
chmod 700 "$home/run"
case "$kind" in
  synth) title="Tovix Synth" label="Tovix_Synth" track="$here/track-midi.in" ;;
  fx) title="Tovix FX" label="Tovix_FX" track="$here/track-audio.in" ;;
  probe) title="Tovix Probe" label="Tovix_Probe" track="$here/track-audio.in" ;;
esac
# The parameter changed before the save: "Width" (the fifth entry of qtractor's generic form, state key
# "width", default 0.5), moved by one click on its slider's groove as a user does (one page step down).
# The probe has no parameters; its one persisted field, the instance id, is checked instead.
# Screen positions below follow the window geometry in Qtractor.conf.in (main window at 0,20, 1024x768)
# and the form position in the track templates (210,213). The form lays out the parameters a host
# lists: the effect's five shell slots in one column, the instrument's eighteen in two, so Width's
# row stands lower in the effect's form.
entry_x=180 entry_y=200
case "$kind" in
  fx) width_dx=100 width_dy=187 ;;
  *) width_dx=90 width_dy=152 ;;
esac

xpid= qpid=
say() { echo "$@"; }
alive() { [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$qpid/stat" 2>/dev/null)" != Z ]; }
stop_qtractor() {  # asks qtractor to quit (SIGTERM), then ends it (SIGKILL) after 2 s
  [ -n "$qpid" ] || return 0
  local rc
  if ! alive; then wait "$qpid" 2>/dev/null; qpid=; return 0; fi
  kill "$qpid" 2>/dev/null
  for _ in $(seq 20); do kill -0 "$qpid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$qpid" 2>/dev/null; then kill -9 "$qpid" 2>/dev/null; wait "$qpid" 2>/dev/null
  else
    wait "$qpid" 2>/dev/null; rc=$?
    [ $rc -gt 128 ] && [ $rc -ne 143 ] && say "INFO $kind: qtractor, asked to quit (SIGTERM), ended by signal $((rc - 128))"
  fi
  qpid=
}
cleanup() {
  stop_qtractor
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# --- private X display ----------------------------------------------------------------------------
exec 8>"$work/displayfd"
Xvfb -displayfd 8 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
exec 8>&-
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
dnum=$(tr -dc 0-9 <"$work/displayfd")
[ -n "$dnum" ] || { say "FAIL $kind setup: Xvfb gave no display"; exit 1; }
export DISPLAY=":$dnum"
# The JACK server (dummy backend) is the caller's: JACK_DEFAULT_SERVER names it.
[ -n "${JACK_DEFAULT_SERVER:-}" ] || { say "FAIL $kind setup: JACK_DEFAULT_SERVER not set"; exit 1; }

sed -e "s|@DIR@|$sess|g" -e "s|@HOME@|$home|g" "$here/Qtractor.conf.in" >"$home/.config/rncbc.org/Qtractor.conf"
session="$sess/$kind.qtr"
sed -e "s|@BUNDLE@|$bundle|" -e "s|@LABEL@|$label|" -e "s|@TITLE@|$title|" "$track" >"$work/track.xml"
awk -v f="$work/track.xml" '$0 == "@TRACK@" { while ((getline l < f) > 0) print l; next } { print }' "$here/session.qtr.in" |
  sed -e "s|@DIR@|$sess|" -e "s|@NAME@|$kind|" >"$session"

start_qtractor() {  # $1 session file, $2 tag for its output file
  HOME="$home" XDG_RUNTIME_DIR="$home/run" LD_PRELOAD="$stub" QT_QPA_PLATFORM=xcb \
    qtractor "$1" >"$work/qtractor-$2.log" 2>&1 &
  qpid=$!
}
exit_text() { wait "$qpid" 2>/dev/null; local rc=$?; qpid=; [ $rc -gt 128 ] && echo "killed by signal $((rc - 128)) (exit $rc)" || echo "exit $rc"; }
plugin_log() { ls "$home"/.tovix/logs/*-"$1".log 2>/dev/null | head -1; }
mtime() { stat -c %Y.%y "$1" 2>/dev/null; }
# save_request: qtractor saves its session on SIGUSR1 (its session-manager level-1 support); the handler
# only wakes the main thread, so a new file within 5 s shows that the main thread runs its event loop.
save_request() {
  local before; before=$(mtime "$session")
  kill -USR1 "$qpid" 2>/dev/null || return 1
  for _ in $(seq 50); do
    [ "$(mtime "$session")" != "$before" ] && { sleep 0.3; return 0; }
    sleep 0.1
  done
  return 1
}
# state KEY: the plug-in's own state (clap state bytes qtractor keeps in the session's <configs>), decoded.
state() { python3 "$here/state.py" "$session" "$@"; }
main_cpu() {  # the main thread's CPU share over one second, in percent
  local a b
  a=$(awk '{print $14 + $15}' "/proc/$qpid/task/$qpid/stat" 2>/dev/null) || return
  sleep 1
  b=$(awk '{print $14 + $15}' "/proc/$qpid/task/$qpid/stat" 2>/dev/null) || return
  echo $(((b - a) * 100 / $(getconf CLK_TCK)))
}
main_stack() {  # where the main thread is, for a failure line (gdb, when installed)
  command -v gdb >/dev/null || return
  local frames n
  frames=$(timeout 20 gdb -p "$qpid" -batch -nx -ex "thread 1" -ex "bt 60" 2>/dev/null |
    sed -nE 's/^#[0-9]+ +(0x[0-9a-f]+ in )?([^ (]+).*/\2/p' | grep -v '^0x')
  [ -n "$frames" ] || return
  n=$(grep -c 'Wrapper::state_load' <<<"$frames")
  echo "main thread: $(awk '!s[$0]++' <<<"$frames" | head -8 | paste -sd '<' | sed 's/</ <- /g')$( [ "$n" -gt 1 ] && echo "; Wrapper::state_load $n times in its top 60 frames")"
}
shot() {  # the whole screen, with qtractor's Messages dock (it lists this run's file paths) painted over
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -fill '#d8d8d8' -draw 'rectangle 0,660 1023,766' "$shots/qtractor-$kind-$1.png" 2>/dev/null
}

# --- case 1: open a session holding the plug-in; activated, processing, alive after 10 s ----------------
start_qtractor "$session" open
t0=$SECONDS
log= activated= processing= registered=
while [ $((SECONDS - t0)) -lt 10 ]; do
  sleep 0.5
  alive || break
  log=$(plugin_log "$qpid")
  if [ -n "$log" ]; then
    grep -q 'plugin instance initialized.*sample_rate=48000' "$log" && activated=1
    grep -q ' INFO audio instance=' "$log" && processing=1
  fi
  ls "$home"/.tovix/instances/"$qpid"-*.json >/dev/null 2>&1 && registered=1
done
if [ "$kind" = probe ]; then
  c1="$kind case 1 (qtractor opens a session with $title on an audio track; activated (registered with the instance bridge), alive after 10 s)"
  c2="$kind case 2 (the session saved and reopened: alive and answering 10 s after the reopen, tovix_probe_instance_id back)"
  c3="$kind case 3 (the editor opened by double-click: qtractor's main thread keeps answering, an empty 320x120 editor shows)"
  editor_size=320x120
else
  c1="$kind case 1 (qtractor opens a session with $title on $( [ "$kind" = synth ] && echo a MIDI || echo an audio) track; activated at 48 kHz, processing, alive after 10 s)"
  c2="$kind case 2 (Width moved in qtractor's form, the session saved and reopened: alive and answering 10 s after the reopen, the value back)"
  c3="$kind case 3 (the editor opened by double-click: qtractor's main thread keeps answering, a 1200x576 editor shows)"
  editor_size=1200x576
fi
if ! alive; then
  say "FAIL $c1: qtractor ended after $((SECONDS - t0)) s, $(exit_text)"
elif [ "$kind" = probe ]; then
  # The probe writes no log; its registration with the instance bridge happens in its initialisation,
  # which the framework runs at activation. Its processing is not observable from outside.
  [ -n "$registered" ] && say "PASS $c1 (registered $(basename "$(ls "$home"/.tovix/instances/"$qpid"-*.json | head -1)" .json))" ||
    say "FAIL $c1: expected a descriptor $qpid-<id>.json in ~/.tovix/instances (registration at activation), got none"
elif [ -n "$activated" ] && [ -n "$processing" ]; then
  say "PASS $c1"
else
  say "FAIL $c1: expected the plug-in log to say 'plugin instance initialized ... sample_rate=48000' and an 'audio' telemetry line, got: initialized=${activated:-no}, audio line=${processing:-no} (log ${log:-absent})"
fi
shot open

# --- case 2, first half: save with the parameter changed -----------------------------------------------
saved= first_id= first_v=
if alive && [ "$kind" != probe ]; then
  # qtractor's generic form: the plug-in entry's context menu, "Properties..."; then one click on the
  # groove left of Width's slider handle; Escape closes the form.
  xdotool mousemove $entry_x $entry_y click 3 sleep 0.8 mousemove $((entry_x + 63)) $((entry_y + 262)) click 1 2>/dev/null
  sleep 1.2
  form=$(xdotool search --onlyvisible --name "^$title - " 2>/dev/null | head -1)
  if [ -n "$form" ]; then
    eval "$(xdotool getwindowgeometry --shell "$form")"
    xdotool mousemove $((X + width_dx)) $((Y + width_dy)) click 1 2>/dev/null
    sleep 0.8
    shot form
    xdotool key Escape 2>/dev/null
    sleep 0.5
  else
    say "INFO $kind: qtractor's generic form did not appear"
  fi
fi
if alive && save_request; then
  if [ "$kind" = probe ]; then
    first_id=$(state field tovix_probe_instance_id)
    [ -n "$first_id" ] && [ "$first_id" != '""' ] && saved=1 ||
      say "FAIL $c2: expected the saved state to carry tovix_probe_instance_id, got '${first_id:-no state}'"
  else
    first_v=$(state param width)
    if [ -n "$first_v" ] && [ "$first_v" != 0.5 ]; then saved=1
    else say "FAIL $c2: expected the saved state's width moved off its default 0.5 by the form, got '${first_v:-no state}'"; fi
  fi
  cp "$session" "$work/saved-first.qtr"
else
  say "FAIL $c2: qtractor did not save the session on SIGUSR1 within 5 s (alive: $(alive && echo yes || echo no))"
fi

# --- case 3: open the editor the way a user does (double-click on the plug-in in the track's list) ------
if alive; then
  # The plug-in's entry in the track list's plug-in box; with OpenEditor=true (Qtractor.conf.in) a
  # double-click opens the plug-in's own editor.
  xdotool mousemove $entry_x $entry_y click --repeat 2 --delay 80 1 2>/dev/null
  sleep 3
  editors=$(for w in $(xdotool search --onlyvisible --name "^$title - " 2>/dev/null); do
    echo "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p') '$(xdotool getwindowname "$w")'"
  done)
  shot editor
  if ! alive; then
    say "FAIL $c3: qtractor ended after the double-click, $(exit_text)"
  elif save_request; then
    if grep -q "^$editor_size " <<<"$editors"; then
      say "PASS $c3 ($(grep "^$editor_size " <<<"$editors" | head -1))"
    else
      say "FAIL $c3: expected a visible window '$title - ...' of $editor_size after the double-click, got ${editors:-none} (shots/qtractor-$kind-editor.png)"
    fi
  else
    cpu=$(main_cpu)
    say "FAIL $c3: qtractor's main thread did not answer a save request within 5 s after the double-click (main thread ${cpu:-?} % CPU; $(main_stack | sed 's/^$/stack not read/'))"
  fi
else
  say "FAIL $c3: qtractor not running before the double-click"
fi
stop_qtractor

# --- case 2, second half: reopen the saved session -----------------------------------------------------
if [ -n "$saved" ]; then
  cp "$work/saved-first.qtr" "$session"
  start_qtractor "$session" reopen
  t0=$SECONDS
  while [ $((SECONDS - t0)) -lt 10 ]; do sleep 0.5; alive || break; done
  deact() { grep -c 'host DEACTIVATED' "$(plugin_log "$qpid")" 2>/dev/null || echo 0; }
  d=$(deact)
  if ! alive; then
    say "FAIL $c2: qtractor ended $((SECONDS - t0)) s after the reopen, $(exit_text)$( [ "$kind" = probe ] || echo "; the plug-in log says 'host DEACTIVATED' $d times")"
  elif ! save_request; then
    d=$(deact)
    if ! alive; then
      say "FAIL $c2: qtractor ended $((SECONDS - t0)) s after the reopen (alive at 10 s, a save request unanswered), $(exit_text)$( [ "$kind" = probe ] || echo "; the plug-in log says 'host DEACTIVATED' $d times")"
    else
      cpu=$(main_cpu)
      say "FAIL $c2: 10 s after the reopen qtractor's main thread did not answer a save request within 5 s (main thread ${cpu:-?} % CPU; the plug-in log says 'host DEACTIVATED' $d times; $(main_stack | sed 's/^$/stack not read/'))"
    fi
  elif [ "$kind" = probe ]; then
    id=$(state field tovix_probe_instance_id)
    [ "$id" = "$first_id" ] && say "PASS $c2 (tovix_probe_instance_id $id back)" ||
      say "FAIL $c2: expected the re-saved tovix_probe_instance_id $first_id, got '${id:-no state}'"
  else
    v=$(state param width)
    [ "$v" = "$first_v" ] && say "PASS $c2 (width $v back; 'host DEACTIVATED' logged $d times)" ||
      say "FAIL $c2: expected the re-saved state's width $first_v, got '${v:-no state}'"
  fi
  alive && shot reopen
  stop_qtractor
fi
