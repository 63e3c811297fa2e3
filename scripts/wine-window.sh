# Shell functions that the checks of the Windows window program under wine
# share (scripts/check-windows-window, scripts/check-windows-paths), to be
# sourced after sim-common.sh. They use the caller's $out (the check's own
# folder), $app_pid (the window program's wine, once started; its output in
# $out/app.out) and fail().

# Installs the X tools the checks drive the window with, and fontconfig's list.
need_window_tools() {
  local need=() tool SUDO=""
  for tool in Xvfb:xvfb xdotool:xdotool xwd:x11-apps xwdtopnm:netpbm fc-list:fontconfig; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
  done
  if [ ${#need[@]} -gt 0 ]; then
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
  fi
}

# Once the window program runs, a crash ends the check at once (wine's
# debugger would otherwise hold it until every wait ran out).
app_ok() {
  [ -z "$app_pid" ] && return 0
  local crash
  crash="$(grep -m1 "^wine: Unhandled" "$out/app.out" 2>/dev/null || true)"
  [ -z "$crash" ] || fail "the window program crashed: $crash (see $out/app.out)"
  kill -0 "$app_pid" 2>/dev/null || fail "the window program ended (see $out/app.out)"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    app_ok
    [ $SECONDS -lt $end ] || return 1
    sleep 0.5
  done
}

# Starts a private X server (Xvfb) and sets xvfb_pid and DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 20 test -s "$out/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$out/display")"
}

# Makes the wine prefix $WINEPREFIX (the check's own, made afresh) with the
# fonts the window program is to be shown, and sets window_fonts to how many
# fonts it has.
# The fonts below are wine's whole view of the host's fonts, whatever ran in
# another prefix before.
make_window_prefix() {
  # Wine takes every font of fontconfig's folders (it reads their caches
  # itself, so fontconfig's own rules to leave a font out do not reach it),
  # and a font without outlines (Noto Color Emoji: colour bitmaps only)
  # becomes a bitmap face whose tables GetFontData still hands out while
  # GetOutlineTextMetrics fails for it. Qt's GDI font engine takes a face with
  # a 'cmap' table for TrueType and reads the outline metrics it did not get:
  # the window program crashes as it first lays out an emoji, which Qt looks
  # for in every family when no Segoe UI Emoji is there. Windows' GDI has no
  # such face (GetFontData fails for a font that is not TrueType), so this is
  # wine's alone: wine gets a font folder of its own with the host's fonts
  # that have outlines. An emoji none of them has is drawn as a missing-glyph
  # box.
  local fonts="$out/fonts" n=0 f
  mkdir -p "$fonts"
  while IFS= read -r f; do
    n=$((n + 1))
    ln -s "$f" "$fonts/$n-$(basename "$f")"
  done < <(fc-list --format '%{file}\n' ':outline=true' | sort -u)
  [ "$n" -gt 0 ] || fail "no font with outlines on this machine (scripts/install-deps --window)"
  cat >"$out/fonts.conf" <<EOT
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <dir>$fonts</dir>
  <cachedir>$out/fontconfig-cache</cachedir>
</fontconfig>
EOT
  export FONTCONFIG_FILE="$out/fonts.conf"
  # The Windows fonts the window's texts ask for are not on this machine, and
  # Debian's wine 8 does not find its own (Tahoma): without these stand-ins Qt
  # draws them in the first family by name, a serif one. Qt takes Arial for
  # the window's Helvetica on Windows; Segoe UI and Tahoma are the system's
  # text faces.
  cat >"$out/fonts.reg" <<'EOT'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Arial"="DejaVu Sans"
"Segoe UI"="DejaVu Sans"
"Tahoma"="DejaVu Sans"
"Consolas"="DejaVu Sans Mono"
EOT
  timeout 120 wine regedit /S "Z:$out/fonts.reg" >"$out/wineprefix.out" 2>&1 ||
    fail "the wine prefix was not made (see $out/wineprefix.out)"
  window_fonts=$n
}

# A screenshot of the whole X screen as $out/$1.ppm (xwdtopnm gives 16-bit
# samples for a screen with a colour map: made 8-bit).
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pamdepth 255 >"$out/$1.ppm"; }
