# Sourced by the test scripts that start a product binary (POSIX sh and bash alike).
#
# fresh_home FOLDER: makes FOLDER the user's home for everything the script starts from now on: HOME and the XDG
# data, config and cache folders inside it, and none of the caller's other XDG or Kelvo settings, so that a library,
# a settings file or a tuning library on the caller's desktop never reaches the test.
fresh_home() {
    mkdir -p "$1/.config" "$1/.local/share" "$1/.cache"
    HOME="$1"
    XDG_CONFIG_HOME="$1/.config"
    XDG_DATA_HOME="$1/.local/share"
    XDG_CACHE_HOME="$1/.cache"
    export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    unset XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS XDG_MUSIC_DIR XDG_DOCUMENTS_DIR KELVO_MTS_LIBRARY
}

# wait_until SECONDS COMMAND...: runs the command every tenth of a second until it succeeds; false once SECONDS of
# wall-clock time have passed, however long each run of the command takes on a busy machine.
wait_until() {
    _deadline=$(( $(date +%s%N) / 1000000 + $1 * 1000 ))
    shift
    while :; do
        "$@" && return 0
        [ $(( $(date +%s%N) / 1000000 )) -lt "$_deadline" ] || return 1
        sleep 0.1
    done
}

# bounded SECONDS COMMAND...: runs the command and gives its status; one still running after SECONDS is ended (TERM,
# then KILL 10 s later) and fails the script at once, saying so on the script's own output (descriptor 9, opened
# here as it was when this file was sourced) wherever the command's own output goes. For the test scripts' tools,
# so that a tool that hangs fails its test in minutes rather than at ctest's limit.
bounded() {
    _limit="$1"
    shift
    timeout -k 10 "$_limit" "$@"
    _status=$?
    if [ "$_status" -eq 124 ] || [ "$_status" -eq 137 ]; then
        echo "FAIL: $(basename "$1") did not finish within $_limit s: $*" >&9
        exit 1
    fi
    return "$_status"
}
exec 9>&1
