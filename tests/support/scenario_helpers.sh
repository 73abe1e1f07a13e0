# Shell helpers shared by the end-to-end and GUI scenario scripts (sourced).

# One indented result line; check runs a command and counts a failure in
# PROBLEMS (reset by each scenario's start).
note() { printf '  %s\n' "$*"; }
problem() { PROBLEMS=$((PROBLEMS + 1)); note "FAIL $*"; }
check() {  # what, command...
  local what="$1"
  shift
  if "$@"; then note "ok   $what"; else problem "$what"; fi
}

# damage_data FILE: flips one byte inside the stored data of the entry whose
# content starts with the text "MARKER-crc-target-".
damage_data() {
  python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.find(b'MARKER-crc-target-')
if at < 0:
    sys.exit('marker not found')
data[at + 100] ^= 0x55
open(path, 'wb').write(bytes(data))
PY
}

# message_entry KEYTEXT TRANSLATION: one line of a translation file, keyed by
# the CRC-32 of KEYTEXT (tag, prefix and English text, e.g. "sClose").
message_entry() {
  python3 -c 'import binascii, sys; print("%08x=\"%s\"" % (binascii.crc32(sys.argv[1].encode()), sys.argv[2]))' \
    "$1" "$2"
}
