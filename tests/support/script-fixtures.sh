# Sourced by the test scripts that start a product binary (POSIX sh and bash alike), after fresh-home.sh.

# tiny_library FOLDER: makes FOLDER a library of one piano sound, enough for a render that must have sounds to
# play: normal/close/C4_v64_rr1.wav, one second of a 261.6 Hz sine at -12 dBFS, 48 kHz, 16-bit stereo.
tiny_library() {
    mkdir -p "$1/normal/close"
    python3 -I -S - "$1/normal/close/C4_v64_rr1.wav" <<'PY'
import math, struct, sys, wave
rate = 48000
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    frames = bytearray()
    for i in range(rate):
        v = int(0.25 * 32767 * math.sin(2 * math.pi * 261.6 * i / rate))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
PY
}

# permissions_held COMMAND...: runs the command so that file permissions bind it. Root opens a file of mode 000
# regardless: for root the command runs without the capabilities that pass over permissions (CAP_DAC_OVERRIDE and
# CAP_DAC_READ_SEARCH, taken out of its bounding set), still as root, so that the files it owns open as before.
permissions_held() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --bounding-set -dac_override,-dac_read_search -- "$@"
    else
        "$@"
    fi
}
