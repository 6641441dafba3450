# Sourced by the scripts that run Windows programs: gives them a display. Windows open on a
# virtual X server unless DISPLAY already names one.
start_xvfb() {
    [ -n "${DISPLAY:-}" ] && return
    local display
    for display in $(seq 90 140); do
        [ -e "/tmp/.X${display}-lock" ] && continue
        Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
        ZELTO_XVFB_PID=$!
        sleep 1
        if kill -0 "$ZELTO_XVFB_PID" 2>/dev/null; then
            export DISPLAY=":$display"
            trap 'kill "$ZELTO_XVFB_PID" 2>/dev/null || true' EXIT
            return
        fi
    done
    echo "xvfb: no free display" >&2
    return 1
}
