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
