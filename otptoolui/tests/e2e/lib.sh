# Helpers of the dialog's end-to-end scripts (run-scenario, measure-figures),
# sourced after the script has set its parameters:
#
#   source "$here/lib.sh"
#
# e2e_environment BUILD   the driver, the device console and the dialog's
#                         figures for a session on the simulated driver
# adapters N IDENTITY SERIAL FILE [SEL=LINE...]
#                         a bench of N identified adapters in FILE
# pattern, put, iso_image, dash_image   the flash images

e2e_environment() {
  export QM_SIMDRV_PATH=$1/simdrv/qm-simdrv
  export QM_DEVCON_DIR=$1/tools/devcon
  export QM_UDEV_FAIL=1            # the host's own USB devices stay out
  export QM_UI_SCRIPT_FIGURES=1
}

# N adapters (IDENTITY: their model, chip_code and packaging lines; SERIAL
# non-empty: each its own chip serial), four to a hub, with the driver's
# latency of $latency us (100 unless set). Each SEL=LINE adds LINE to the
# adapter SEL (its index from 0) or, with SEL "*", to every adapter
# ("1=fuse_dropped_programs = 64", "*=flash = w25q40bv").
adapters() {
  local n=$1 identity=$2 serial=$3 file=$4
  shift 4
  { echo "[driver]"; echo "latency_us = ${latency:-100}"
    for i in $(seq 1 "$n"); do
      printf '[adapter]\nbus = usb\n%s\n' "$identity"
      [ -z "$serial" ] || printf 'chip_sn = 12A6%02X\n' "$i"
      printf 'mac = 02:51:4D:20:00:%02X\nhub = %d\nport = %d\n' "$i" $(( (i - 1) / 4 + 1 )) $(( (i - 1) % 4 + 1 ))
      for extra in "$@"; do case ${extra%%=*} in "*" | $((i - 1))) echo "${extra#*=}" ;; esac; done
      echo
    done; } > "$file"
}

# The images the flash sessions write: bytes of our own, text lines of a
# fixed pattern. An install packet of SIZE bytes carries the two values the
# tool puts in its header sector (volume size 0x10 at 32848, sector size
# 0x800 at 32934); a DASH firmware of SIZE bytes starts with the signature
# "\0MLQ" and its part size at byte 32 (its user-information sectors hold no
# record: the tool builds one from the flash CFG).
pattern() { yes "QuelMar line image $2 0123456789abcdefghijklmnopqrstuvwxyz" | head -c "$3" > "$1"; }
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
iso_image() {
  pattern "$1" iso "$2"
  put "$1" 32848 '\x10\x00\x00\x00'
  put "$1" 32934 '\x00\x08\x00\x00'
}
dash_image() {
  local part=$(( $2 / 2 / 4096 * 4096 ))
  pattern "$1" dash "$2"
  put "$1" 0 '\x00MLQ'
  put "$1" 32 "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((part & 255)) $((part >> 8 & 255)) $((part >> 16 & 255)) $((part >> 24)))"
}
