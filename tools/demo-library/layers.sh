# shellcheck shell=bash
# The demo library's derived and generated layers, sourced by build-demo-library.sh:
#   halfspeed/close, vinyl/close      the "halfspeed" and "vinyl" banks, made from the normal bank's files
#   atmos/textures/<set>/n<note>.flac texture sets, one frozen piano tone per third note from 24 to 96
#   atmos/beds/<name>.flac            atmosphere beds, frozen piano chords that breathe
#   noise/{vinyl,tape,room}.wav       noise loops, generated
# Everything is made from the files already written to <library>/normal/close (so the gain of the normal bank
# carries over) or from generated noise, so a library built before these layers existed can be completed
# without the source packages. The layer identity in the library's stamp is the hash of this file, so any
# change here rebuilds the layers (and only them).
#
# Needs from the builder: BUILD (library being written), WORK (scratch), MODE (full or small), JOBS, OUTPUT_RATE,
# CEILING_DB, CEILING_SLACK_DB, SILENCE_DB, LAYER_VELOCITY, note(), die().

# ------------------------------------------------------------- constants

# Banks made from four velocity layers of the normal bank: Salamander layers 4, 8, 12 and 16 (the loudest of
# each quarter of the dynamic range). They are renamed so that the scan's midpoint rule splits 1..127 into
# 1..32, 33..64, 65..96 and 97..127 without overlap: these banks never blend layers, so an overlap would play
# two layers at full level at the shared velocity.
readonly DERIVED_LAYERS_FULL=(4 8 12 16)
readonly DERIVED_LAYERS_SMALL=(16)
declare -A DERIVED_VELOCITY=([4]=16 [8]=49 [12]=80 [16]=113)
readonly DERIVED_VELOCITY
# Longest bank file; slower sources are cut here with a fade (the first 15 s of a half-speed source and the
# first 7.5 s of a quarter-speed one hold everything that ends up in the file). The small test set keeps a
# few seconds, enough for notes that outlast a stream refill.
readonly BANK_CUT_SECONDS_FULL=30
readonly BANK_CUT_SECONDS_SMALL=6
# Raised-cosine fade at the cut; long enough not to be heard as an end, short against the 30 s.
readonly BANK_FADE_SECONDS=1.5
# The record treatment of the vinyl bank: its band (a worn record's), its wow (33 1/3 rpm, +-9 cents) and
# the gain of its crackle (the clicks then peak near -36 dBFS, 18 dB below the loudest note: heard on
# soft notes and in the decay, as on a worn record, without covering the playing).
readonly VINYL_HIGHPASS_HZ=50
readonly VINYL_LOWPASS_HZ=4500
readonly VINYL_WOW_HZ=0.55
readonly VINYL_WOW_DEPTH=0.6
readonly VINYL_CRACKLE_DB=-36
# The band limit lets a few notes' peaks rise by up to half a decibel; this keeps the bank below the ceiling.
readonly VINYL_GAIN_DB=-1

# Textures and beds freeze a short piece of a slowed piano note: the piece (a power of two, 0.68 s at 48 kHz)
# is looped and given random phases frame by frame with an FFT of the same length, which keeps the note's
# spectrum and loses its decay. The piece starts this far into the source note, past the hammer.
readonly FREEZE_FRAMES=32768
readonly FREEZE_START_SECONDS=0.15
# Textures: a source an octave above the slot, slowed to half speed (the nearest recorded note when that one
# is missing, at the speed that gives the slot's pitch), from a mezzo-forte layer.
readonly TEXTURE_SOURCE_VELOCITY=93
readonly TEXTURE_SETS_FULL=(usva jouset)
readonly TEXTURE_SETS_SMALL=(usva)
mapfile -t TEXTURE_NOTES_FULL < <(seq 24 3 96)
readonly TEXTURE_NOTES_FULL
readonly TEXTURE_NOTES_SMALL=(45 48 51)
# Texture length: the loader needs 4 s and reads at most 20 s; 8 s gives the grains room to wander.
readonly TEXTURE_SECONDS_FULL=8
readonly TEXTURE_SECONDS_SMALL=5
# Beds: soft layer, two chords that take turns over one period of BED_SWELL_SECONDS.
readonly BED_SOURCE_VELOCITY=45
readonly BEDS_FULL=(usva sade lumi)
readonly BEDS_SMALL=(usva)
readonly BED_SECONDS_FULL=48
readonly BED_SECONDS_SMALL=12
readonly BED_SWELL_SECONDS_FULL=24
readonly BED_SWELL_SECONDS_SMALL=6
# Noise loops are mono (the loop player reads the right channel half a loop later) 24-bit WAV, the name the
# loader tries first.
readonly NOISE_SECONDS_FULL=24
readonly NOISE_SECONDS_SMALL=6
# FLAC effort of the layer files: level 8 would save a few per cent at twice the encoding time, which the
# library's time budget on a two-core machine cannot spare.
readonly LAYER_FLAC_LEVEL=5
# Every loop ends with its last LOOP_CROSSFADE_SECONDS mixed into its start (equal power), so it wraps without
# a seam even where a player does not crossfade.
readonly LOOP_CROSSFADE_SECONDS=0.5
# A loop starts this far into its endless stream, once the echoes, chorus and filters have filled: their first
# fraction of a second is quieter and would dip at every wrap.
readonly LOOP_WARMUP_SECONDS=1
# Loops, beds and textures peak at or below this level (the loaders normalise them), and above the floor.
readonly LAYER_CEILING_DB=-1.0
readonly LAYER_FLOOR_DB=-60

# Bed chords as target MIDI notes: two chords each, played at the same time and swelling in turn.
declare -A BED_CHORD_A=([usva]="50 57 65 76" [sade]="55 62 69 71" [lumi]="69 76 83 90")
declare -A BED_CHORD_B=([usva]="46 53 62 72" [sade]="52 59 67 74" [lumi]="74 81 88 97")
# Colour of each bed after the freeze: smear and band.
declare -A BED_COLOUR=(
    [usva]="aecho=0.8:0.75:211|347|521:0.4|0.3|0.2,highpass=f=70,lowpass=f=2400"
    [sade]="aecho=0.8:0.7:97|163|251:0.35|0.25|0.2,highpass=f=120,lowpass=f=5000"
    [lumi]="aecho=0.8:0.8:301|457|677:0.45|0.35|0.25,highpass=f=300,lowpass=f=9000"
)
# Colour of each texture set after the freeze (the vibrato with the delay-line guard of wow() below).
declare -A TEXTURE_COLOUR=(
    [usva]="aecho=0.8:0.7:181|313:0.35|0.25,highpass=f=60,lowpass=f=3200"
    [jouset]="adelay=delays=960S:all=1,vibrato=f=5.2:d=0.12,atrim=start_sample=960,asetpts=PTS-STARTPTS,chorus=0.6:0.9:50|61:0.4|0.32:0.25|0.4:2|1.3,highpass=f=90,lowpass=f=5200"
)
# Fixed gains after the freeze (its output sits far below the source's peak); the level check guards them.
readonly TEXTURE_GAIN_DB=12
# Largest lift of a texture towards the loudest of its set (the top notes' pieces lie up to 30 dB lower; more
# would raise their recording noise with them).
readonly TEXTURE_MAX_LIFT_DB=24
readonly BED_GAIN_DB=10

# --------------------------------------------------------------- helpers

if [[ $MODE == small ]]; then
    DERIVED_LAYERS=("${DERIVED_LAYERS_SMALL[@]}"); BANK_CUT_SECONDS=$BANK_CUT_SECONDS_SMALL
    TEXTURE_SETS=("${TEXTURE_SETS_SMALL[@]}"); TEXTURE_NOTES=("${TEXTURE_NOTES_SMALL[@]}")
    TEXTURE_SECONDS=$TEXTURE_SECONDS_SMALL; BEDS=("${BEDS_SMALL[@]}"); BED_SECONDS=$BED_SECONDS_SMALL
    BED_SWELL_SECONDS=$BED_SWELL_SECONDS_SMALL; NOISE_SECONDS=$NOISE_SECONDS_SMALL
else
    DERIVED_LAYERS=("${DERIVED_LAYERS_FULL[@]}"); BANK_CUT_SECONDS=$BANK_CUT_SECONDS_FULL
    TEXTURE_SETS=("${TEXTURE_SETS_FULL[@]}"); TEXTURE_NOTES=("${TEXTURE_NOTES_FULL[@]}")
    TEXTURE_SECONDS=$TEXTURE_SECONDS_FULL; BEDS=("${BEDS_FULL[@]}"); BED_SECONDS=$BED_SECONDS_FULL
    BED_SWELL_SECONDS=$BED_SWELL_SECONDS_FULL; NOISE_SECONDS=$NOISE_SECONDS_FULL
fi
readonly LAYER_FOLDERS=(halfspeed vinyl atmos noise)
shopt -s nullglob

# The normal bank's close files as "midi velocity file" lines (note names C4, D#2, A0: C4 is 60).
NORMAL_INDEX=""
index_normal_bank() {
    local -a files=("$BUILD/normal/close/"*_v*_rr1.flac)
    [[ ${#files[@]} -gt 0 ]] || die "no normal bank files in $BUILD/normal/close to derive the layers from"
    NORMAL_INDEX="$(printf '%s\n' "${files[@]}" | awk '
        BEGIN { split("C 0 D 2 E 4 F 5 G 7 A 9 B 11", t, " "); for (i = 1; i < 14; i += 2) pc[t[i]] = t[i + 1] }
        { name = $0; sub(/.*\//, "", name); sub(/_rr1\.flac$/, "", name)
          k = index(name, "_v"); note = substr(name, 1, k - 1); vel = substr(name, k + 2)
          p = pc[substr(note, 1, 1)]; octave = substr(note, 2)
          if (substr(note, 2, 1) == "#") { p++; octave = substr(note, 3) }
          print p + 12 * octave + 12, vel, $0 }')"
}

# plan_freeze target-midi velocity: picks the source of a frozen tone - the recorded note nearest an octave
# above the target (the higher one on a tie), of its files the one nearest in velocity (the louder one on a
# tie) - and sets PLAN_RATE (the rate that, declared for the source, gives the target's pitch), PLAN_START
# (first frame of the piece after slowing), PLAN_SECONDS (how much of the source the piece needs) and
# PLAN_FILE. One awk per tone: the job list is made without a subshell per value.
plan_freeze() {
    local plan
    plan="$(awk -v t="$1" -v w="$2" -v r="$OUTPUT_RATE" -v s="$FREEZE_START_SECONDS" -v n="$FREEZE_FRAMES" '
        { d = ($1 > t + 12) ? $1 - t - 12 : t + 12 - $1; e = ($2 > w) ? $2 - w : w - $2
          if (best == "" || d < bd || (d == bd && $1 > bn) || ($1 == bn && (e < be || (e == be && $2 > bv)))) {
              best = $0; bd = d; bn = $1; be = e; bv = $2 } }
        END { if (best == "") exit 1
              split(best, f, " "); file = substr(best, length(f[1]) + length(f[2]) + 3)
              factor = 2 ^ ((t - f[1]) / 12)
              printf "%d %d %.3f %s\n", r * factor + 0.5, s / factor * r, s + n / r * factor + 0.2, file }' \
        <<<"$NORMAL_INDEX")" || die "no source for a frozen tone at note $1"
    read -r PLAN_RATE PLAN_START PLAN_SECONDS PLAN_FILE <<<"$plan"
}

# Filter snippets, each appended to the variable G. Labels "[@x]" are made unique per job by the batch runner.
G=""
loop_crossfade() { # input label, output label, loop frames, crossfade frames: wraps the end into the start
    local in="$1" out="$2" len="$3" xf="$4" part warm=$(( LOOP_WARMUP_SECONDS * OUTPUT_RATE ))
    printf -v part '%satrim=start_sample=%d:end_sample=%d,asetpts=PTS-STARTPTS,asplit=2[@xh][@xt];[@xh]atrim=end_sample=%d,afade=t=in:ns=%d:curve=qsin[@xh2];[@xt]atrim=start_sample=%d,asetpts=PTS-STARTPTS,afade=t=out:ns=%d:curve=qsin,apad=whole_len=%d[@xt2];[@xh2][@xt2]amix=inputs=2:duration=first:normalize=0%s' \
        "$in" "$warm" $(( warm + len + xf )) "$len" "$xf" "$len" "$xf" "$len" "$out"
    G+="$part"
}
freeze_piece() { # input label, output label: the piece of the slowed note (plan_freeze) that is frozen
    local part
    printf -v part '%sasetrate=%d,aresample=%d:resampler=soxr,atrim=start_sample=%d:end_sample=%d,asetpts=PTS-STARTPTS%s;' \
        "$1" "$PLAN_RATE" "$OUTPUT_RATE" "$PLAN_START" $(( PLAN_START + FREEZE_FRAMES )) "$2"
    G+="$part"
}
freeze_loop() { # input label (a piece), output label: the piece frozen, endless
    # Both channels get their own random phases: the right one scrambles the same draw a thousandfold.
    # The first FFT frame fades in; the output starts one frame later.
    local part
    printf -v part "%saloop=loop=-1:size=%d,afftfilt=real='%s|%s':imag='%s|%s':win_size=%d:overlap=0.75,atrim=start_sample=%d,asetpts=PTS-STARTPTS%s;" \
        "$1" "$FREEZE_FRAMES" 'hypot(re\,im)*cos(6.2831853*random(0))' 'hypot(re\,im)*cos(6283.1853*random(0))' \
        'hypot(re\,im)*sin(6.2831853*random(0))' 'hypot(re\,im)*sin(6283.1853*random(0))' \
        "$FREEZE_FRAMES" "$FREEZE_FRAMES" "$2"
    G+="$part"
}
wow() { # the vinyl bank's wow: a slow vibrato
    # ffmpeg's vibrato reads its delay line before it has filled it, so its first few milliseconds can hold
    # anything: it gets 20 ms of silence in front, which are cut before the next filter sees them.
    local part
    printf -v part 'adelay=delays=%dS:all=1,vibrato=f=%s:d=%s,atrim=start_sample=%d,asetpts=PTS-STARTPTS' \
        "$(( OUTPUT_RATE / 50 ))" "$VINYL_WOW_HZ" "$VINYL_WOW_DEPTH" "$(( OUTPUT_RATE / 50 ))"
    G+="$part"
}
crackle() { # seed, threshold, layout: sparse clicks of random size and sign (fraction 1 - threshold of the samples)
    local seed="$1" t="$2" layout="$3" e part
    e="if(gt(val(0)\\,$t)\\,pow((val(0)-$t)/(1-$t)\\,2)*if(gt(mod(floor(val(0)*1e7)\\,2)\\,0)\\,1\\,-1)\\,0)"
    if [[ $layout == stereo ]]; then e="$e|$e"; fi
    printf -v part 'anoisesrc=r=%d:c=white:seed=%d:a=1,aeval=exprs=%s:c=%s,highpass=f=700,lowpass=f=7500' \
        "$OUTPUT_RATE" "$seed" "$e" "$layout"
    G+="$part"
}

# ------------------------------------------------------------------ jobs

# Job records (tab-separated): index, group, format, target, graph, then "seconds=path" for every input.
# A graph reads its inputs as {i0}, {i1}, ... and ends in the label [@out].
LAYER_JOBS=()
add_layer_job() { local IFS=$'\t'; LAYER_JOBS+=("$*"); }

make_layer_jobs() {
    local frames xf layer note_file name midi vel target i set slot bed part k phase mixin
    local -a chord inputs
    index_normal_bank
    xf=$(awk -v s="$LOOP_CROSSFADE_SECONDS" -v r="$OUTPUT_RATE" 'BEGIN { printf "%d", s * r }')

    # Beds first: they take longest, and the batches are dealt round-robin.
    for bed in "${BEDS[@]}"; do
        frames=$(( BED_SECONDS * OUTPUT_RATE ))
        G=""; inputs=(); k=0
        for part in A B; do
            if [[ $part == A ]]; then read -ra chord <<<"${BED_CHORD_A[$bed]}"; else read -ra chord <<<"${BED_CHORD_B[$bed]}"; fi
            mixin=""
            for midi in "${chord[@]}"; do
                plan_freeze "$midi" "$BED_SOURCE_VELOCITY"
                inputs+=("$PLAN_SECONDS=$PLAN_FILE")
                freeze_piece "{i$k}" "[@f$k]"
                mixin+="[@f$k]"; k=$(( k + 1 ))
            done
            G+="${mixin}amix=inputs=${#chord[@]}:normalize=0[@p$part];"
            freeze_loop "[@p$part]" "[@z$part]"
            # Chord A swells as B fades and back, once per swell period (the bed holds whole periods).
            phase=0; if [[ $part == B ]]; then phase=3.14159265; fi
            G+="[@z$part]volume=eval=frame:volume='0.55+0.45*sin(6.2831853*t/$BED_SWELL_SECONDS+$phase)'[@c$part];"
        done
        G+="[@cA][@cB]amix=inputs=2:normalize=0,${BED_COLOUR[$bed]},volume=${BED_GAIN_DB}dB[@b];"
        loop_crossfade "[@b]" "[@out]" "$frames" "$xf"
        add_layer_job bed flac2 "atmos/beds/$bed.flac" "$G" "${inputs[@]}"
    done

    # Textures: the pieces of all slots are measured first, so that each slot can be lifted towards the
    # loudest one (the highest notes decay within a fraction of a second and would otherwise be nearly silent).
    local -A slot_plan=() slot_gain=()
    local -a analyse=()
    G=""; k=0
    for slot in "${TEXTURE_NOTES[@]}"; do
        plan_freeze "$slot" "$TEXTURE_SOURCE_VELOCITY"
        slot_plan[$slot]="$PLAN_RATE $PLAN_START $PLAN_SECONDS $PLAN_FILE"
        analyse+=(-t "$PLAN_SECONDS" -i "$PLAN_FILE")
        freeze_piece "[$k:a]" "[p$k]"
        G+="[p$k]astats@m$k=measure_perchannel=none:measure_overall=RMS_level[q$k];"
        k=$(( k + 1 ))
    done
    G+="$(for (( j = 0; j < k; j++ )); do printf '[q%d]' "$j"; done)amix=inputs=$k"
    ffmpeg -hide_banner -nostdin -nostats -v info -threads 1 "${analyse[@]}" -filter_complex "$G" -f null - \
        >"$WORK/texture-pieces.log" 2>&1 || die "measuring the texture pieces failed (see $WORK/texture-pieces.log)"
    local -a rms=()
    mapfile -t rms < <(awk '$1 ~ /^\[astats@m[0-9]+$/ && /RMS level dB:/ { print substr($1, 10), $NF }' \
        "$WORK/texture-pieces.log" | sort -n | awk '{ print $2 }')
    [[ ${#rms[@]} == "$k" ]] || die "measured ${#rms[@]} of $k texture pieces"
    local loudest
    loudest=$(printf '%s\n' "${rms[@]}" | awk '$1 != "-inf" && (m == "" || $1 + 0 > m) { m = $1 + 0 } END { print m }')
    k=0
    for slot in "${TEXTURE_NOTES[@]}"; do
        slot_gain[$slot]=$(awk -v l="$loudest" -v r="${rms[$k]}" -v g="$TEXTURE_GAIN_DB" -v b="$TEXTURE_MAX_LIFT_DB" \
            'BEGIN { lift = (r == "-inf") ? 0 : l - r; if (lift > b) lift = b; printf "%.2f", g + lift }')
        k=$(( k + 1 ))
    done

    for set in "${TEXTURE_SETS[@]}"; do
        frames=$(( TEXTURE_SECONDS * OUTPUT_RATE ))
        for slot in "${TEXTURE_NOTES[@]}"; do
            read -r PLAN_RATE PLAN_START PLAN_SECONDS PLAN_FILE <<<"${slot_plan[$slot]}"
            G=""
            freeze_piece "{i0}" "[@p]"
            freeze_loop "[@p]" "[@f]"
            G+="[@f]${TEXTURE_COLOUR[$set]},volume=${slot_gain[$slot]}dB[@t];"
            loop_crossfade "[@t]" "[@out]" "$frames" "$xf"
            add_layer_job texture flac2 "atmos/textures/$set/n$slot.flac" "$G" "$PLAN_SECONDS=$PLAN_FILE"
        done
    done

    # Half-speed and vinyl banks: every recorded key of the normal bank, four layers.
    local cut fade_start half_seconds quarter_seconds tail
    cut=$(( BANK_CUT_SECONDS * OUTPUT_RATE ))
    read -r fade_start half_seconds quarter_seconds < <(awk -v c="$BANK_CUT_SECONDS" -v f="$BANK_FADE_SECONDS" \
        'BEGIN { print c - f, c / 2 + 0.1, c / 4 + 0.1 }')
    tail="atrim=end_sample=$cut,afade=t=out:st=$fade_start:d=$BANK_FADE_SECONDS:curve=hsin"
    i=0
    for layer in "${DERIVED_LAYERS[@]}"; do
        vel="${LAYER_VELOCITY[$layer]}"
        for note_file in "$BUILD/normal/close/"*"_v${vel}_rr1.flac"; do
            name="${note_file##*/}"; name="${name%_v*}"
            target="${name}_v${DERIVED_VELOCITY[$layer]}_rr1.flac"
            add_layer_job halfspeed flac2 "halfspeed/close/$target" \
                "{i0}asetrate=$(( OUTPUT_RATE / 2 )),aresample=$OUTPUT_RATE:resampler=soxr:precision=28,${tail}[@out]" \
                "$half_seconds=$note_file"
            # The crackle differs from file to file (its own noise seed).
            i=$(( i + 1 ))
            G="{i0}asetrate=$(( OUTPUT_RATE / 4 )),aresample=$OUTPUT_RATE:resampler=soxr:precision=28,"
            wow
            G+=",highpass=f=$VINYL_HIGHPASS_HZ:p=2,lowpass=f=$VINYL_LOWPASS_HZ:p=2,volume=${VINYL_GAIN_DB}dB[@v];"
            crackle "$(( 1000 + i ))" 0.9995 stereo
            G+=",volume=${VINYL_CRACKLE_DB}dB[@c];[@v][@c]amix=inputs=2:duration=first:normalize=0,${tail}[@out]"
            add_layer_job vinyl flac2 "vinyl/close/$target" "$G" "$quarter_seconds=$note_file"
        done
    done

    # Every recorded key of the layers: 30 in the full library, the small set's notes in the small one.
    local want_notes=30
    if [[ $MODE == small ]]; then want_notes=${#SMALL_NOTES[@]}; fi
    (( i == ${#DERIVED_LAYERS[@]} * want_notes )) \
        || die "found $i normal bank files of layers ${DERIVED_LAYERS[*]}, expected ${#DERIVED_LAYERS[@]} x $want_notes"

    # Noise loops, generated.
    frames=$(( NOISE_SECONDS * OUTPUT_RATE ))
    # Vinyl: fine crackle, rarer dark pops and a little surface hiss.
    G=""
    crackle 11 0.9993 mono
    G+="[@c];"
    crackle 12 0.99993 mono
    G+=",lowpass=f=1500,volume=6dB[@p];"
    G+="anoisesrc=r=$OUTPUT_RATE:c=pink:seed=13:a=0.01,highpass=f=300,lowpass=f=5000[@h];"
    G+="[@c][@p][@h]amix=inputs=3:normalize=0,volume=-10dB[@n];"
    loop_crossfade "[@n]" "[@out]" "$frames" "$xf"
    add_layer_job noise wav1 "noise/vinyl.wav" "$G"
    # Tape: hiss, brightest around 6 kHz.
    G="anoisesrc=r=$OUTPUT_RATE:c=pink:seed=21:a=0.12,highpass=f=150,lowpass=f=15000,equalizer=f=6000:t=o:w=1.5:g=4[@n];"
    loop_crossfade "[@n]" "[@out]" "$frames" "$xf"
    add_layer_job noise wav1 "noise/tape.wav" "$G"
    # Room: a dark rumble of air with a faint upper hiss (the loader high-passes it at 100 Hz).
    G="anoisesrc=r=$OUTPUT_RATE:c=brown:seed=31:a=0.3,highpass=f=40,lowpass=f=700[@a];"
    G+="anoisesrc=r=$OUTPUT_RATE:c=pink:seed=32:a=0.01,highpass=f=200,lowpass=f=4000[@b];"
    G+="[@a][@b]amix=inputs=2:normalize=0[@n];"
    loop_crossfade "[@n]" "[@out]" "$frames" "$xf"
    add_layer_job noise wav1 "noise/room.wav" "$G"
}

# -------------------------------------------------------------- batches

# run_layer_batch batch-file: one ffmpeg for all records of the batch; writes batch-file.out with
# index, group, "peak-dBFS rms-dBFS frames channels", target.
run_layer_batch() {
    local batch="$1" log="$1.log" n=0 inputs_total=0 graph="" g k
    local index group format target rest spec secs path
    local -a inputs=() outputs=() indices=() groups=() targets=() formats=() fields=()
    while IFS= read -r line; do
        IFS=$'\t' read -ra fields <<<"$line"
        index="${fields[0]}"; group="${fields[1]}"; format="${fields[2]}"; target="${fields[3]}"; g="${fields[4]}"
        for (( k = 5; k < ${#fields[@]}; k++ )); do
            spec="${fields[$k]}"; secs="${spec%%=*}"; path="${spec#*=}"
            inputs+=(-t "$secs" -i "$path")
            g="${g//\{i$(( k - 5 ))\}/[$inputs_total:a]}"
            inputs_total=$(( inputs_total + 1 ))
        done
        g="${g//@/j${n}_}"
        graph+="${graph:+;}$g;[j${n}_out]astats@m$n=${ASTATS_OPTIONS}[o$n]"
        mkdir -p "$(dirname "$BUILD/$target")" || return 1
        case "$format" in
            flac2) outputs+=(-map "[o$n]" -map_metadata -1 -ar "$OUTPUT_RATE" -ac 2
                       -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 -compression_level "$LAYER_FLAC_LEVEL"
                       -fflags +bitexact -flags:a +bitexact -y "$BUILD/$target") ;;
            wav1) outputs+=(-map "[o$n]" -map_metadata -1 -ar "$OUTPUT_RATE" -ac 1 -c:a pcm_s24le
                       -fflags +bitexact -flags:a +bitexact -y "$BUILD/$target") ;;
            *) echo "unknown output format $format" >&2; return 1 ;;
        esac
        indices+=("$index"); groups+=("$group"); targets+=("$target"); formats+=("$format")
        n=$(( n + 1 ))
    done <"$batch"
    [[ $n -gt 0 ]] || return 0
    if ! ffmpeg -hide_banner -nostdin -nostats -v info -threads 1 -filter_threads 1 \
            -filter_complex_threads 1 "${inputs[@]}" -filter_complex "$graph" "${outputs[@]}" \
            >"$log" 2>&1; then
        printf 'ffmpeg failed on the layers:\n' >&2
        printf '  %s\n' "${targets[@]}" >&2
        tail -n 8 "$log" | sed 's/^/  | /' >&2
        return 1
    fi
    local -A stats=()
    local line
    while IFS=' ' read -r k line; do stats[$k]="$line"; done < <(awk '
        $1 ~ /^\[astats@m[0-9]+$/ {
            k = substr($1, 10)
            if ($0 ~ /Peak level dB:/) peak[k] = $NF
            else if ($0 ~ /RMS level dB:/) rms[k] = $NF
            else if ($0 ~ /Number of samples:/) frames[k] = $NF }
        END { for (k in peak) print k, peak[k], rms[k], frames[k] }' "$log")
    for (( k = 0; k < n; k++ )); do
        if [[ -z "${stats[$k]:-}" ]]; then
            echo "no level measured for ${targets[$k]} (see $log)" >&2
            return 1
        fi
        printf '%s\t%s\t%s %s\t%s\n' "${indices[$k]}" "${groups[$k]}" "${stats[$k]}" "${formats[$k]: -1}" "${targets[$k]}"
    done >"$batch.out"
}

# Writes every layer into BUILD and checks levels and lengths; returns the number of files in LAYER_COUNT.
build_layers() {
    local dir="$WORK/layers" batches total
    make_layer_jobs
    total=${#LAYER_JOBS[@]}
    note "deriving $total layer files (banks ${LAYER_FOLDERS[*]:0:2}, ${#TEXTURE_SETS[@]} texture sets, ${#BEDS[@]} beds, 3 noise loops)"
    mkdir -p "$dir"
    local i
    for i in "${!LAYER_JOBS[@]}"; do printf '%s\t%s\n' "$i" "${LAYER_JOBS[$i]}"; done >"$dir/jobs.tsv"
    batches=$(( JOBS * 3 ))
    if (( batches > total )); then batches=$total; fi
    awk -v b="$batches" -v d="$dir" '{ print > (d "/batch." ((NR - 1) % b)) }' "$dir/jobs.tsv"
    export -f run_layer_batch
    export BUILD OUTPUT_RATE ASTATS_OPTIONS LAYER_FLAC_LEVEL
    # shellcheck disable=SC2016  # expanded by the child shell
    find "$dir" -name 'batch.*' ! -name '*.out' ! -name '*.log' -print0 \
        | xargs -0 -P "$JOBS" -n 1 bash -c 'run_layer_batch "$0"' \
        || die "deriving the layers failed (messages above)"
    cat "$dir"/batch.*.out >"$dir/written.tsv" 2>/dev/null || true
    [[ $(wc -l <"$dir/written.tsv") == "$total" ]] || die "measured $(wc -l <"$dir/written.tsv") of $total layer files"

    # Banks keep the normal bank's ceiling and are never silent; loops, beds and textures stay below full
    # scale and above the floor and have exactly their length; bank files are at most the cut long.
    local bank_cut=$(( BANK_CUT_SECONDS * OUTPUT_RATE )) tex=$(( TEXTURE_SECONDS * OUTPUT_RATE ))
    local bed=$(( BED_SECONDS * OUTPUT_RATE )) noise=$(( NOISE_SECONDS * OUTPUT_RATE ))
    awk -F'\t' -v c="$CEILING_DB" -v s="$CEILING_SLACK_DB" -v q="$SILENCE_DB" -v lc="$LAYER_CEILING_DB" \
        -v lf="$LAYER_FLOOR_DB" -v cut="$bank_cut" -v tex="$tex" -v bed="$bed" -v noise="$noise" '
        { split($3, f, " "); peak = f[1]; frames = f[3] + 0; g = $2
          bank = (g == "halfspeed" || g == "vinyl")
          top = bank ? c + s : lc; low = bank ? q : lf
          if (peak == "inf" || peak == "-inf" || peak + 0 > top || peak + 0 < low) {
              printf "%s peaks at %s dBFS (allowed %s..%s)\n", $4, peak, low, top; bad = 1 }
          want = (g == "texture") ? tex : (g == "bed") ? bed : (g == "noise") ? noise : 0
          if ((bank && (frames < 1 || frames > cut)) || (!bank && frames != want)) {
              printf "%s holds %d frames\n", $4, frames; bad = 1 } }
        END { exit bad }' "$dir/written.tsv" >&2 || die "level or length check of the layer files failed"
    # shellcheck disable=SC2034  # read by the builder
    LAYER_COUNT=$total LAYER_WRITTEN="$dir/written.tsv"
}

layer_licence() {
    local layers_text="" layer
    for layer in "${DERIVED_LAYERS[@]}"; do layers_text+=" v${LAYER_VELOCITY[$layer]} -> v${DERIVED_VELOCITY[$layer]},"; done
    layers_text="${layers_text%,}"
    cat <<EOF

Derived and generated layers
----------------------------

Made by tools/demo-library/layers.sh. Files derived from the recordings above
are offered under the same CC BY 3.0 licence, with the same attribution
(Salamander Grand Piano V3 by Alexander Holm); the generated noise loops
contain no recording.

halfspeed/close/*.flac (derived from the recordings)
    Each normal/close file of the layers$layers_text (file-name
    velocities) slowed to half speed (an octave lower, twice as long; resampled
    with the SoX resampler) and cut at $BANK_CUT_SECONDS s with a ${BANK_FADE_SECONDS} s fade.
vinyl/close/*.flac (derived from the recordings)
    The same files at quarter speed (two octaves lower), with a little wow
    ($VINYL_WOW_HZ Hz), band-limited to $VINYL_HIGHPASS_HZ..$VINYL_LOWPASS_HZ Hz, with generated
    record crackle mixed in (clicks peaking near $VINYL_CRACKLE_DB dBFS), lowered by
    ${VINYL_GAIN_DB#-} dB; cut at $BANK_CUT_SECONDS s with a fade.
atmos/textures/<set>/n<note>.flac (derived from the recordings)
    Sets: ${TEXTURE_SETS[*]}. For every note n<note>, the recorded note of
    velocity layer v$TEXTURE_SOURCE_VELOCITY nearest an octave above, slowed to the note's pitch;
    a 0.68 s piece from ${FREEZE_START_SECONDS} s on is frozen (looped, with random phases
    per FFT frame), then smeared with echoes and filtered ("jouset" also gets
    vibrato and chorus); each note lifted towards the level of the loudest one
    (by at most $TEXTURE_MAX_LIFT_DB dB); $TEXTURE_SECONDS s, the last ${LOOP_CROSSFADE_SECONDS} s crossfaded into the start.
atmos/beds/<name>.flac (derived from the recordings)
    Beds: ${BEDS[*]}. Two chords of frozen notes (made as for the
    textures, from velocity layer v$BED_SOURCE_VELOCITY) swelling in turn every
    $BED_SWELL_SECONDS s, smeared with echoes and filtered; $BED_SECONDS s, crossfaded at the loop.
noise/vinyl.wav, noise/tape.wav, noise/room.wav (generated)
    Record crackle and surface noise, tape hiss and room tone made from
    pseudo-random noise with ffmpeg's filters; $NOISE_SECONDS s mono loops. They contain
    no recorded material.
EOF
}

layer_readme() {
    cat <<EOF

Derived and generated layers (see LICENSE-SAMPLES.txt for how each was made):
  halfspeed/close/<note>_v<velocity>_rr1.flac   the normal bank at half speed
  vinyl/close/<note>_v<velocity>_rr1.flac       at quarter speed, as from an old record
      velocity layers:$(for layer in "${DERIVED_LAYERS[@]}"; do printf ' _v%s (from _v%s)' "${DERIVED_VELOCITY[$layer]}" "${LAYER_VELOCITY[$layer]}"; done)
  atmos/textures/<set>/n<note>.flac             texture sets (${TEXTURE_SETS[*]}), notes ${TEXTURE_NOTES[0]}..${TEXTURE_NOTES[-1]} in steps of 3
  atmos/beds/<name>.flac                        atmosphere beds (${BEDS[*]})
  noise/vinyl.wav, noise/tape.wav, noise/room.wav   noise loops
EOF
}
