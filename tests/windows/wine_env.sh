# Sourced by the Windows test scripts: a private, temporary Wine prefix that shows no dialogs of
# its own and leaves nothing behind.
#   zeb_wine_start   creates the prefix and starts a persistent wine server
#   zeb_wine_stop    stops the server and removes the prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# The 64-bit loader itself, when the distribution's wrapper would only add a note about the
# missing 32-bit half.
ZEB_WINE=wine
if [ -x /usr/lib/wine/wine64 ]; then
    ZEB_WINE=/usr/lib/wine/wine64
fi
export ZEB_WINE
# Wine's own fonts (Debian package fonts-wine).
ZEB_WINE_FONTS=${ZEB_WINE_FONTS:-/usr/share/wine/fonts}

zeb_wine_start() {
    WINEPREFIX=$(mktemp -d /tmp/zebwine.XXXXXX)
    export WINEPREFIX
    wineserver -p
    # Making the prefix can fail on a busy machine (its services not up in time): once more,
    # and then say why rather than end the test without a word.
    local boot="$WINEPREFIX.boot.log"
    if ! "$ZEB_WINE" wineboot -u >"$boot" 2>&1; then
        echo "wineboot failed, trying once more: $(tail -c 2000 "$boot")" >&2
        if ! "$ZEB_WINE" wineboot -u >"$boot" 2>&1; then
            echo "wineboot failed to make the prefix $WINEPREFIX: $(tail -c 2000 "$boot")" >&2
            rm -f "$boot"
            return 1
        fi
    fi
    rm -f "$boot"
    # The fonts a Windows desktop has and a fresh prefix lacks: the dialogs' bitmap
    # "MS Sans Serif", and Marlett, whose glyphs draw the caption's close box. Without them
    # Wine draws the dialogs in a wider stand-in and the close box as a letter.
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    cp "$ZEB_WINE_FONTS/sserife.fon" "$ZEB_WINE_FONTS/marlett.ttf" "$fonts/"
    # No window manager decorations from the X driver, and no crash dialog that would wait for
    # a click nobody gives.
    "$ZEB_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 ||
        { echo "wine reg add of the X11 driver's Managed failed" >&2; return 1; }
    "$ZEB_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 || { echo "wine reg add of ShowCrashDialog failed" >&2; return 1; }
}

zeb_wine_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
}

# For a script that drives the real program: runs the script again in a private network
# namespace with only loopback up, and then on a virtual display inside it (the wine server too
# must live there: it makes the sockets). Goes on only in the last of the three runs.
#   zeb_isolated_display "$0" "$@"
zeb_isolated_display() {
    case "${ZEB_ISOLATION_STAGE:-}" in
        "")
            exec env ZEB_ISOLATION_STAGE=namespace unshare --net -- "$@"
            ;;
        namespace)
            ip link set lo up
            exec env ZEB_ISOLATION_STAGE=display \
                xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
            ;;
    esac
}
