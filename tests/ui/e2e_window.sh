#!/bin/bash
# The stand-alone application and the host's settings panel in real
# windows: Xvfb, driven by xdotool, once with openbox as window manager.
# Every step waits for what it needs (a window, a file line, a position)
# with a deadline, never for a fixed time.
#
# usage: e2e_window.sh APP WM_DELETE FAILING_APP HOST SAMPLE [SCREENSHOT-OUT]
set -u

APP=$1 WM_DELETE=$2 FAILING_APP=$3 HOST=$4 SAMPLE=$5 SHOT_OUT=${6:-}
WORK=$(mktemp -d /tmp/quillon-e2e.XXXXXX)
PIDS=()

cleanup()
{
	for pid in "${PIDS[@]}"; do
		kill "$pid" 2>/dev/null
	done
	wait 2>/dev/null
	rm -rf "$WORK"
}
trap cleanup EXIT

fail()
{
	echo "FAIL: $*" >&2
	exit 1
}

step()
{
	echo "-- $*"
}

# wait_until SECONDS COMMAND...: polls every 20 ms.
wait_until()
{
	local limit=$1
	shift
	local deadline=$(($(date +%s%N) + limit * 1000000000))
	until "$@"; do
		[ "$(date +%s%N)" -lt "$deadline" ] || return 1
		sleep 0.02
	done
}

for tool in Xvfb xdotool xwininfo xprop import convert openbox; do
	command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# The X server picks a free display and tells us its number.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
wait_until 10 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$WORK/display")
wait_until 10 xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"
export HOME=$WORK/home
mkdir -p "$HOME"

CONFIG=$WORK/config
SETTINGS=$CONFIG/Quillon_Settings

settings_has()
{
	grep -qx "$1" "$SETTINGS" 2>/dev/null
}

pointer_at()
{
	[ "$(xdotool getmouselocation 2>/dev/null | cut -d' ' -f1,2)" = "x:$1 y:$2" ]
}

move_pointer()
{
	# Moving it --sync to where it already is waits for a motion that never
	# comes.
	pointer_at "$1" "$2" && return
	# The first request after the server starts can be lost: repeat it
	# until the pointer is there.
	wait_until 5 sh -c "xdotool mousemove --sync $1 $2 >/dev/null 2>&1; \
		[ \"\$(xdotool getmouselocation | cut -d' ' -f1,2)\" = 'x:$1 y:$2' ]" \
		|| fail "the pointer does not move to $1,$2"
}

origin_of()
{
	xwininfo -id "$1" 2>/dev/null \
		| awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x "," y}'
}

origin_is()
{
	[ "$(origin_of "$1")" = "$2" ]
}

# find_window NAME: the visible window with exactly that title.
find_window()
{
	local id
	id=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
	[ -n "$id" ] || return 1
	echo "$id"
}

start()
{
	XDG_CONFIG_HOME=$CONFIG "$@" >"$WORK/app.log" 2>&1 &
	APP_PID=$!
	PIDS+=($APP_PID)
}

# start_home HOME COMMAND...: as start, in an account whose settings
# folder is HOME/.config (no XDG_CONFIG_HOME).
start_home()
{
	local home=$1
	shift
	start env -u XDG_CONFIG_HOME HOME="$home" "$@"
}

# close WINDOW: the window manager's close request; then the exit status.
close_and_wait()
{
	"$WM_DELETE" "$1" || fail "cannot send the close request"
	wait_exit
}

wait_exit()
{
	wait_until 10 sh -c "! kill -0 $APP_PID 2>/dev/null" || fail "the program did not end"
	wait "$APP_PID"
	EXIT=$?
}

# Screenshot checks. dark_pixels FILE X Y W H: pixels darker than 40 %.
dark_pixels()
{
	convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 40% \
		-format '%[fx:round(w*h*(1-mean))]' info:
}

pixel()
{
	convert "$1" -format "%[fx:round(255*p{$2,$3}.r)],%[fx:round(255*p{$2,$3}.g)],%[fx:round(255*p{$2,$3}.b)]" info:
}

shot()
{
	import -window "$1" "$2" 2>/dev/null && [ "$(pixel "$2" 295 5)" = "220,220,220" ] \
		&& [ "$(dark_pixels "$2" 0 0 301 57)" -gt 300 ]
}

# dark_columns FILE X Y W H: the x (in FILE) of each column of the
# rectangle that holds a pixel darker than 40 %, one a line; a column dark
# from top to bottom, the edge of a frame, is left out.
dark_columns()
{
	convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 40% -negate \
		-scale "$4x1!" -depth 16 txt:- \
		| awk -v x0="$2" -v h="$5" 'NR > 1 {
			split($0, f, /[(,:]/)
			n = int(f[4] / 65535 * h + 0.5)
			if (n > 0 && n < h) print f[1] + x0
		}'
}

# text_extent FILE X Y W H: "FIRST LAST" of the dark columns.
text_extent()
{
	dark_columns "$@" | awk 'NR == 1 {first = $1} {last = $1} END {print first, last}'
}

# field_extent FILE X Y W H: "FIRST LAST ARROW" of a menu field's button:
# its arrow is the last unbroken run of dark columns, its text the dark
# columns before that run.
field_extent()
{
	dark_columns "$@" | awk '{x[NR] = $1} END {
		a = NR
		while (a > 1 && x[a - 1] == x[a] - 1) a--
		if (a < 2) exit
		print x[1], x[a - 1], x[a]
	}'
}

menu_window()
{
	local id
	for id in $(xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null); do
		if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_MENU; then
			echo "$id"
			return 0
		fi
	done
	return 1
}

menu_is_gone()
{
	! menu_window >/dev/null
}

# place_case WM POINTER STORED EXPECTED [EXPECTED_UNDER_WM]: the window opens
# at EXPECTED (or at what the window manager makes of it), asks for
# EXPECTED, and is stored where it stands when it closes. STORED "-" starts
# without a stored origin (0,0).
place_case()
{
	local wm=$1 pointer=$2 stored=$3 expected=$4 standing=${5:-$4}
	[ "$wm" = none ] && standing=$expected
	if [ "$stored" = - ]; then
		rm -f "$SETTINGS"
	else
		echo "window_pos = $stored" >"$SETTINGS"
	fi
	move_pointer "${pointer%,*}" "${pointer#*,}"
	start "$APP"
	WID=$(find_window Quillon) || fail "$wm: no window for pointer $pointer, stored $stored"
	wait_until 5 origin_is "$WID" "$standing" \
		|| fail "$wm: pointer $pointer, stored $stored: window at $(origin_of "$WID"), not $standing"
	xprop -id "$WID" WM_NORMAL_HINTS | grep -q "user specified location: ${expected%,*}, ${expected#*,}\$" \
		|| fail "$wm: pointer $pointer, stored $stored: the window did not ask for $expected"
	close_and_wait "$WID"
	[ "$EXIT" -eq 0 ] || fail "$wm: exit status $EXIT"
	settings_has "window_pos = $standing" || fail "$wm: stored $(grep window_pos "$SETTINGS")"
}

# The edge cases of the placement on a 1024 x 768 screen (allowed corner
# rectangle 10,23 - 1013,744), under window manager WM (none or openbox).
placement_cases()
{
	local wm=$1
	step "$wm: placement at the edges of the allowed rectangle"
	# Only the corner is kept in: the window reaches past the right and
	# bottom edges.
	place_case "$wm" 1020,760 - 870,710
	place_case "$wm" 5,5 - 10,23
	place_case "$wm" 500,400 10,23 10,23
	# Openbox keeps a tenth of every window's frame (here 30 of 303 pixels)
	# on the screen: the window asks for 1013 and stands at 995.
	place_case "$wm" 500,400 1013,744 1013,744 995,744
	place_case "$wm" 500,400 9,100 350,350
}

# Screenshot checks of the focus mark: the dotted frame's top line, along
# the check box's strip (y 60) and inside the menu field's button (y 79, 80).
check_box_marked()
{
	[ "$(dark_pixels "$1" 60 60 120 1)" -gt 30 ]
}

menu_field_marked()
{
	[ "$(dark_pixels "$1" 82 79 125 2)" -gt 30 ]
}

# focus_is WINDOW box|menu: exactly that control shows the focus mark.
focus_is()
{
	import -window "$1" "$WORK/focus.png" 2>/dev/null || return 1
	if [ "$2" = box ]; then
		check_box_marked "$WORK/focus.png" && ! menu_field_marked "$WORK/focus.png"
	else
		menu_field_marked "$WORK/focus.png" && ! check_box_marked "$WORK/focus.png"
	fi
}

# keyboard_use WM: Tab and Shift+Tab cycle through both controls, the one
# with the focus is marked, Space toggles the check box and opens the menu.
keyboard_use()
{
	local wm=$1
	step "$wm: keyboard use of the panel"
	rm -f "$SETTINGS"
	start "$APP"
	WID=$(find_window Quillon) || fail "$wm: no window for the keyboard"
	xdotool windowfocus --sync "$WID" 2>/dev/null
	wait_until 5 focus_is "$WID" menu || fail "$wm: the menu field does not show the first focus"
	local key expected
	for key_focus in Tab:box Tab:menu shift+Tab:box shift+Tab:menu Tab:box; do
		key=${key_focus%:*} expected=${key_focus#*:}
		xdotool key "$key"
		wait_until 5 focus_is "$WID" "$expected" || fail "$wm: after $key the focus is not on the $expected"
	done
	xdotool key space
	wait_until 5 settings_has "rle_compression = 1" || fail "$wm: Space did not toggle the check box"
	focus_is "$WID" box || fail "$wm: the check box lost the focus"
	xdotool key shift+Tab
	wait_until 5 focus_is "$WID" menu || fail "$wm: shift+Tab did not reach the menu field"
	xdotool key space
	wait_until 5 menu_window >/dev/null || fail "$wm: Space did not open the menu"
	# The third item, "Grayscale  8 bits".
	xdotool key Down Down Down Return
	wait_until 5 settings_has "color_space = 2" || fail "$wm: the menu did not take the keys"
	wait_until 5 menu_is_gone || fail "$wm: the pop-up menu stayed open"
	close_and_wait "$WID"
	[ "$EXIT" -eq 0 ] || fail "$wm: exit status $EXIT"
}

# ---------------------------------------------------------------------------
step "first start: centred on the pointer, clamped into the allowed rectangle"
mkdir -p "$CONFIG"
move_pointer 5 5
start "$APP"
WID=$(find_window Quillon) || fail "no window titled Quillon"
wait_until 5 origin_is "$WID" "10,23" || fail "window at $(origin_of "$WID"), not 10,23"
xprop -id "$WID" WM_NORMAL_HINTS | grep -q "maximum size: 301 by 101" \
	|| fail "the window can be resized"

step "screenshot: background, text and controls"
wait_until 5 shot "$WID" "$WORK/first.png" || fail "the window is not painted as it should be"
[ "$(dark_pixels "$WORK/first.png" 60 60 120 18)" -gt 60 ] || fail "no check box label"
[ "$(pixel "$WORK/first.png" 65 69)" = "255,255,255" ] \
	|| [ "$(pixel "$WORK/first.png" 66 68)" = "255,255,255" ] || fail "no check box"
FIELD_BEFORE=$(dark_pixels "$WORK/first.png" 90 80 120 16)
[ "$FIELD_BEFORE" -gt 20 ] || fail "the menu field shows no text"
[ "$(dark_pixels "$WORK/first.png" 10 80 60 16)" -gt 20 ] || fail "no menu field label"

step "toggling the check box writes rle_compression = 1"
xdotool mousemove --window "$WID" 70 69 click 1
wait_until 5 settings_has "rle_compression = 1" || fail "rle_compression not saved"

step "choosing \"RGB 8:8:8  24 bits\" writes color_space = 3"
# Inside the check box's frame (60..180, 60..90) but below its text line:
# the click must reach the menu field.
xdotool mousemove --window "$WID" 150 88 click 1
wait_until 5 menu_window >/dev/null || fail "the pop-up menu did not open"
MENU=$(menu_window)
MENU_H=$(xwininfo -id "$MENU" | awk '/Height:/ {print $2}')
MENU_W=$(xwininfo -id "$MENU" | awk '/Width:/ {print $2}')
xdotool mousemove --window "$MENU" $((MENU_W / 2)) $((MENU_H * 9 / 10)) click 1
wait_until 5 settings_has "color_space = 3" || fail "color_space not saved"
wait_until 5 menu_is_gone || fail "the pop-up menu stayed open"
settings_has "rle_compression = 1" || fail "rle_compression lost"
check_field_changed()
{
	import -window "$WID" "$WORK/second.png" 2>/dev/null || return 1
	[ "$(dark_pixels "$WORK/second.png" 90 80 120 16)" -gt "$FIELD_BEFORE" ]
}
wait_until 5 check_field_changed || fail "the field does not show the choice"
[ -z "$SHOT_OUT" ] || cp "$WORK/second.png" "$SHOT_OUT"

step "moving the window to 200,120 and closing it writes window_pos = 200,120"
xdotool windowmove "$WID" 200 120
wait_until 5 origin_is "$WID" "200,120" || fail "window did not move"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "exit status $EXIT"
settings_has "window_pos = 200,120" || fail "window_pos not saved: $(cat "$SETTINGS")"

step "the next start opens at 200,120"
move_pointer 500 400
start "$APP"
WID=$(find_window Quillon) || fail "no window on the second start"
wait_until 5 origin_is "$WID" "200,120" || fail "window at $(origin_of "$WID"), not 200,120"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "exit status $EXIT"

placement_cases none
keyboard_use none

step "no view: the alert, then exit status 1"
start "$FAILING_APP"
AID=$(find_window Error) || fail "no alert"
AH=$(xwininfo -id "$AID" | awk '/Height:/ {print $2}')
AW=$(xwininfo -id "$AID" | awk '/Width:/ {print $2}')
import -window "$AID" "$WORK/alert.png" 2>/dev/null
[ "$(dark_pixels "$WORK/alert.png" 0 0 "$AW" $((AH - 40)))" -gt 100 ] || fail "the alert shows no text"
# The one button, "OK", at the bottom right.
xdotool mousemove --window "$AID" $((AW - 50)) $((AH - 24)) click 1
wait_exit
[ "$EXIT" -eq 1 ] || fail "exit status $EXIT after the alert"

step "the host's panel: changes are saved at once and used by the next translation"
rm -f "$SETTINGS"
start "$HOST" --settings
HID=$(find_window "Quillon Settings") || fail "no host window"
xprop -id "$HID" WM_NORMAL_HINTS | grep -q "maximum size: 301 by 101" \
	|| fail "host: the window is not 301 by 101: $(xprop -id "$HID" WM_NORMAL_HINTS | grep maximum)"
xdotool mousemove --window "$HID" 70 69 click 1
wait_until 5 settings_has "rle_compression = 1" || fail "host: rle_compression not saved"
xdotool mousemove --window "$HID" 150 88 click 1
wait_until 5 menu_window >/dev/null || fail "host: the pop-up menu did not open"
MENU=$(menu_window)
MENU_H=$(xwininfo -id "$MENU" | awk '/Height:/ {print $2}')
xdotool mousemove --window "$MENU" 40 $((MENU_H * 5 / 10)) click 1  # third item
wait_until 5 settings_has "color_space = 2" || fail "host: color_space not saved"
close_and_wait "$HID"
[ "$EXIT" -eq 0 ] || fail "host: exit status $EXIT"
XDG_CONFIG_HOME=$CONFIG "$HOST" "$SAMPLE" "$WORK/out.ras" || fail "host: translation failed"
# Header: depth at byte 12, type at byte 20 (2: byte-encoded).
DEPTH=$(od -An -tu1 -j15 -N1 "$WORK/out.ras" | tr -d ' ')
TYPE=$(od -An -tu1 -j23 -N1 "$WORK/out.ras" | tr -d ' ')
[ "$DEPTH" = 8 ] && [ "$TYPE" = 2 ] || fail "host: output depth $DEPTH, type $TYPE"

step "a new account: the first change makes ~/.config, 0700, and is saved there"
FRESH=$WORK/fresh
mkdir -p "$FRESH"
start_home "$FRESH" "$APP"
WID=$(find_window Quillon) || fail "fresh account: no window"
xdotool mousemove --window "$WID" 70 69 click 1
fresh_saved()
{
	grep -qx "rle_compression = 1" "$FRESH/.config/Quillon_Settings" 2>/dev/null
}
wait_until 5 fresh_saved || fail "fresh account: the change was not saved: $(cat "$WORK/app.log")"
[ "$(stat -c %a "$FRESH/.config")" = 700 ] \
	|| fail "fresh account: ~/.config is $(stat -c %a "$FRESH/.config"), not 700"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "fresh account: exit status $EXIT"
# (The address sanitizer's leak report may stand there: only our lines count.)
! grep -q "Quillon settings" "$WORK/app.log" \
	|| fail "fresh account: the application said $(cat "$WORK/app.log")"
VERBOSE=$(env -u XDG_CONFIG_HOME HOME="$FRESH" "$HOST" -v "$SAMPLE" "$WORK/fresh.ras" 2>&1) \
	|| fail "fresh account: the translation failed: $VERBOSE"
grep -qx "quillon-translate: settings $FRESH/.config/Quillon_Settings" <<<"$VERBOSE" \
	|| fail "fresh account: the host does not use the saved file: $VERBOSE"

# A regular file where ~/.config should be: no folder can be made there,
# by root neither (root passes over permissions, not over a file in the way).
step "a .config that cannot be made: the application shows an alert and says why"
BLOCKED=$WORK/blocked
mkdir -p "$BLOCKED"
echo "not a folder" >"$BLOCKED/.config"
NOT_SAVED="Quillon settings not saved: cannot make the folder $BLOCKED/.config: Not a directory"
# check_alert WHO: the alert is there, painted with its text and button;
# OK dismisses it and leaves the program running.
check_alert()
{
	local who=$1 aid ah aw
	aid=$(find_window "Settings not saved") || fail "$who: no alert for the failed save"
	ah=$(xwininfo -id "$aid" | awk '/Height:/ {print $2}')
	aw=$(xwininfo -id "$aid" | awk '/Width:/ {print $2}')
	alert_painted()
	{
		import -window "$aid" "$WORK/save-alert.png" 2>/dev/null \
			&& [ "$(dark_pixels "$WORK/save-alert.png" 0 0 "$aw" $((ah - 40)))" -gt 300 ] \
			&& [ "$(dark_pixels "$WORK/save-alert.png" $((aw - 90)) $((ah - 40)) 90 40)" -gt 20 ]
	}
	wait_until 5 alert_painted || fail "$who: the alert shows no text or no button"
	xdotool mousemove --window "$aid" $((aw - 50)) $((ah - 24)) click 1
	alert_gone()
	{
		! xdotool search --onlyvisible --name "^Settings not saved\$" >/dev/null 2>&1
	}
	wait_until 5 alert_gone || fail "$who: OK did not close the alert"
	kill -0 "$APP_PID" 2>/dev/null || fail "$who: the program ended with the alert"
}
start_home "$BLOCKED" "$APP"
WID=$(find_window Quillon) || fail "blocked: no window"
xdotool mousemove --window "$WID" 70 69 click 1
check_alert application
grep -qxF "$NOT_SAVED" "$WORK/app.log" || fail "blocked: standard error says $(cat "$WORK/app.log")"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "blocked: exit status $EXIT"
[ -f "$BLOCKED/.config" ] || fail "blocked: the file in the way was replaced"

step "the same in the host's panel: the alert, and one line on standard error"
start_home "$BLOCKED" "$HOST" --settings
HID=$(find_window "Quillon Settings") || fail "blocked host: no window"
xdotool mousemove --window "$HID" 70 69 click 1
check_alert host
[ "$(grep -cxF "$NOT_SAVED" "$WORK/app.log")" = 1 ] \
	|| fail "blocked host: standard error says $(cat "$WORK/app.log")"
close_and_wait "$HID"
[ "$EXIT" -eq 0 ] || fail "blocked host: exit status $EXIT"

step "a FIFO at the settings file's place neither blocks the application nor is read"
rm -f "$SETTINGS"
mkfifo "$SETTINGS"
start "$APP"
WID=$(find_window Quillon) || fail "FIFO: no window within 10 s: $(cat "$WORK/app.log")"
grep -qxF "Quillon settings file $SETTINGS not used: it is a FIFO" "$WORK/app.log" \
	|| fail "FIFO: the application said $(cat "$WORK/app.log")"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "FIFO: exit status $EXIT"
[ -p "$SETTINGS" ] || fail "FIFO: the FIFO was replaced"
rm -f "$SETTINGS"

step "each colour space's label fits the field: as wide as in the menu, left of the arrow"
# The menu is opened with the keyboard, so that no item is highlighted,
# and the focus goes to the check box before the field is looked at, so
# that no focus mark is drawn around its text.
printf 'window_pos = 200,120\n' >"$SETTINGS"
start "$APP"
WID=$(find_window Quillon) || fail "labels: no window"
xdotool windowfocus --sync "$WID" 2>/dev/null
wait_until 5 focus_is "$WID" menu || fail "labels: the menu field does not have the focus"
ITEM_SPACES=(0 1 2 4 3)
for i in 0 1 2 3 4; do
	xdotool key space
	wait_until 5 menu_window >/dev/null || fail "labels: the menu did not open"
	MENU=$(menu_window)
	MENU_H=$(xwininfo -id "$MENU" | awk '/Height:/ {print $2}')
	MENU_W=$(xwininfo -id "$MENU" | awk '/Width:/ {print $2}')
	ROW_H=$((MENU_H / 5))
	menu_row_drawn()
	{
		import -window "$MENU" "$WORK/menu.png" 2>/dev/null || return 1
		MENU_TEXT=($(text_extent "$WORK/menu.png" 2 $((i * ROW_H + 2)) $((MENU_W - 4)) $((ROW_H - 3))))
		[ "${#MENU_TEXT[@]}" = 2 ]
	}
	wait_until 5 menu_row_drawn || fail "labels: item $i is not drawn in the menu"
	WANT=$((MENU_TEXT[1] - MENU_TEXT[0]))
	keys=()
	for ((k = 0; k <= i; k++)); do keys+=(Down); done
	xdotool key "${keys[@]}" Return
	wait_until 5 settings_has "color_space = ${ITEM_SPACES[i]}" || fail "labels: item $i was not chosen"
	wait_until 5 menu_is_gone || fail "labels: the menu stayed open"
	xdotool key Tab
	wait_until 5 focus_is "$WID" box || fail "labels: Tab did not reach the check box"
	# The button from the divider (x 78) to the panel's right edge, inside
	# its frame's top and bottom lines.
	field_fits()
	{
		import -window "$WID" "$WORK/field.png" 2>/dev/null || return 1
		FIELD=($(field_extent "$WORK/field.png" 79 81 221 15))
		[ "${#FIELD[@]}" = 3 ] && [ $((FIELD[1] - FIELD[0])) = "$WANT" ] \
			&& [ $((FIELD[2] - FIELD[1])) -ge 6 ]
	}
	wait_until 5 field_fits || fail "labels: item $i is cut off or crowds the arrow:" \
		"text ${FIELD[0]:-?}..${FIELD[1]:-?} (wide $WANT in the menu), arrow at ${FIELD[2]:-?}"
	xdotool key shift+Tab
	wait_until 5 focus_is "$WID" menu || fail "labels: shift+Tab did not reach the menu field"
done
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "labels: exit status $EXIT"

step "a window open while another process saves: its close keeps what the other saved"
printf 'color_space = 0\nwindow_pos = 200,120\nrle_compression = 0\n' >"$SETTINGS"
start "$APP"
APP_WINDOW_PID=$APP_PID
WID=$(find_window Quillon) || fail "no window beside the host's"
start "$HOST" --settings
HID=$(find_window "Quillon Settings") || fail "no host window beside the application's"
xdotool mousemove --window "$HID" 70 69 click 1
wait_until 5 settings_has "rle_compression = 1" || fail "host beside: rle_compression not saved"
echo "color_space = 4" >>"$SETTINGS"  # any other process
close_and_wait "$HID"
APP_PID=$APP_WINDOW_PID
xdotool windowmove "$WID" 300 200
wait_until 5 origin_is "$WID" "300,200" || fail "window did not move"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "exit status $EXIT"
[ "$(grep -v '^#' "$SETTINGS")" = "$(printf 'color_space = 4\nwindow_pos = 300,200\nrle_compression = 1')" ] \
	|| fail "the close undid another process's settings: $(cat "$SETTINGS")"

step "under a window manager: the content area opens and is stored at the same corner"
openbox --startup "touch $WORK/wm.ready" >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wait_until 10 test -e "$WORK/wm.ready" || fail "openbox did not start"
sed -i 's/^window_pos = .*/window_pos = 200,120/' "$SETTINGS"
grep -q "^window_pos = 200,120$" "$SETTINGS" || echo "window_pos = 200,120" >>"$SETTINGS"
start "$APP"
WID=$(find_window Quillon) || fail "no window under openbox"
frame_extents()
{
	xprop -id "$WID" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='
}
wait_until 5 frame_extents || fail "openbox did not frame the window"
wait_until 5 origin_is "$WID" "200,120" || fail "window at $(origin_of "$WID") under openbox"
close_and_wait "$WID"
[ "$EXIT" -eq 0 ] || fail "exit status $EXIT under openbox"
settings_has "window_pos = 200,120" || fail "under openbox: $(cat "$SETTINGS")"

placement_cases openbox
keyboard_use openbox

echo "PASS"
