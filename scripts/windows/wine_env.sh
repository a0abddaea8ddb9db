# Runs Windows programs of the cross build under wine (64-bit), sourced by the
# Windows scripts. One wine prefix per build folder, made on first use; the
# dependency cache's DLLs and mingw-w64's runtime DLLs on the search path, so that
# a program runs from the build tree before any deployment.
WINE64=/usr/lib/wine/wine64
MINGW_GCC_DLLS=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
MINGW_SYS_DLLS=/usr/x86_64-w64-mingw32/lib

# wine_setup <wine prefix folder> <dependency prefix>
wine_setup() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko installer prompts: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPATH="Z:${2//\//\\}\\bin;Z:${2//\//\\}\\lib;Z:${MINGW_GCC_DLLS//\//\\};Z:${MINGW_SYS_DLLS//\//\\}"
  # The fonts wine offers the program: DejaVu and Liberation, as a Windows PC has a few
  # plain families. With the whole of this machine's Noto collection, Qt 6.4's Windows
  # font database faults while reading the names of one of them (in QString::fromUtf16).
  export FONTCONFIG_FILE="$WINEPREFIX.fonts.conf"
  mkdir -p "$WINEPREFIX"
  # Written whole, then moved in place: test programs started side by side each call
  # this, and none may read a half-written file.
  local fonts_tmp="$FONTCONFIG_FILE.$$"
  cat >"$fonts_tmp" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <dir>/usr/share/fonts/truetype/liberation</dir>
  <cachedir>$WINEPREFIX.fontcache</cachedir>
</fontconfig>
EOF
  mv -f "$fonts_tmp" "$FONTCONFIG_FILE"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE64" wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
}

# wine_run <program.exe> [args...]: runs it and waits; its exit code is returned.
wine_run() {
  "$WINE64" "$@"
}

# wine_test_setup <wine prefix folder> <dependency prefix>: a prefix for the test
# programs, without a display: wine's null graphics driver, on which Qt's hidden
# message windows are made as on Windows (without any driver wine refuses every
# window). Made once; later calls only set the environment.
wine_test_setup() {
  wine_setup "$1" "$2"
  if [ ! -f "$WINEPREFIX/.null-display" ]; then
    "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.null-display"
  fi
}
