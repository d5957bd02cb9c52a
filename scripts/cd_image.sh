#!/bin/bash
# Makes the product's CD image: an ISO 9660 image with Joliet names that
# holds SETUP.EXE, an AUTORUN.INF that starts it, and the files of the
# vendor's setup folder.
#
# usage: cd_image.sh check CD_DIR INF_NAME
#        cd_image.sh make SETUP_EXE CD_DIR INF_NAME PRODUCT OUT.iso
#
# "check" only looks at the setup folder, so that a release can refuse a
# folder before it builds anything. "make" checks again, then writes OUT.iso
# (through a temporary file: on failure nothing is left). Two runs with the
# same inputs give the same bytes, on any machine: every date in the image
# is SOURCE_DATE_EPOCH, or else its default (tools/settings.py), and names are
# read as UTF-8 whatever the locale.
#
# The image holds exactly the folder, or nothing is made: links are
# followed when they stay inside the folder, and the written image is
# compared with the folder file by file (scripts/cd_check.py has the rules).
set -euo pipefail

fail() { echo "cd: $*" >&2; exit 1; }
here=$(dirname "$0")
# UTF-8 mode: file names are taken as UTF-8 bytes under any locale.
cd_check() { /usr/bin/python3 -X utf8 "$here/cd_check.py" "$@"; }

# A file of that name in the folder's top level, whatever its case: the CD
# is read through case-insensitive names.
find_top() {
  find "$1" -mindepth 1 -maxdepth 1 -iname "$2" -print -quit
}

check_folder() {
  local dir=$1 inf=$2
  [ -d "$dir" ] || fail "the setup folder $dir does not exist (VARNOKE_CD_DIR)"
  [ -n "$(find_top "$dir" "$inf")" ] ||
    fail "the setup folder $dir holds no $inf: the launcher would only show its notice"
  local own
  for own in SETUP.EXE AUTORUN.INF; do
    local found
    found=$(find_top "$dir" "$own")
    [ -z "$found" ] ||
      fail "the setup folder $dir holds its own $(basename "$found"), which is in the way: the image gets the launcher's $own"
  done
  cd_check folder "$dir" || exit 1
}

# The volume label: upper case, A-Z, 0-9 and _ only, at most 16 characters
# (Joliet's limit, so that both name tables agree). A letter with an accent
# or other mark loses it (Ü to U); every other character (a blank, ß, a
# Japanese one) becomes _.
volume_label() {
  /usr/bin/python3 -c '
import sys, unicodedata
name = unicodedata.normalize("NFKD", sys.argv[1])
print("".join(c.upper() if c.isascii() and (c.isalnum() or c == "_") else "_"
              for c in name if not unicodedata.combining(c))[:16], end="")' "$1"
}

# AUTORUN.INF: in ASCII where the product name is; otherwise in UTF-16
# with a byte-order mark, the form in which Windows reads an .inf file's
# text beyond the ANSI code page, so that label= shows the full name.
write_autorun() {
  local product=$1 file=$2
  local text='[autorun]\r\nopen=SETUP.EXE\r\nicon=SETUP.EXE,0\r\nlabel=%s\r\n'
  # shellcheck disable=SC2059
  if printf '%s' "$product" | LC_ALL=C grep -q '[^ -~]'; then
    { printf '\xff\xfe'; printf "$text" "$product" | iconv -f UTF-8 -t UTF-16LE; } > "$file"
  else
    printf "$text" "$product" > "$file"
  fi
}

case "${1:-}" in
  check)
    [ $# -eq 3 ] || fail "usage: cd_image.sh check CD_DIR INF_NAME"
    check_folder "$2" "$3"
    ;;
  make)
    [ $# -eq 6 ] || fail "usage: cd_image.sh make SETUP_EXE CD_DIR INF_NAME PRODUCT OUT.iso"
    setup_exe=$2 dir=$3 inf=$4 product=$5 out=$6
    check_folder "$dir" "$inf"
    command -v xorriso >/dev/null || fail "xorriso is not installed (Debian package xorriso)"
    epoch=${SOURCE_DATE_EPOCH:-$(cd "$here/.." && /usr/bin/python3 -m tools.settings get source_date_epoch)}
    stamp=$(date -u -d "@$epoch" +%Y%m%d%H%M%S00)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/cd"
    # Links become copies of what they point to (checked to lie inside the
    # folder): without Rock Ridge, the image would leave them out.
    cp -RL "$dir/." "$work/cd/"
    cp "$setup_exe" "$work/cd/SETUP.EXE"
    write_autorun "$product" "$work/cd/AUTORUN.INF"
    rm -f "$out"
    # No Rock Ridge: Windows reads Joliet, and Rock Ridge would carry the
    # owner and permissions of the build machine's files. All dates, the
    # volume's and every file's, are the one fixed time. The names are
    # UTF-8 (-local_charset), not the locale's: under LC_ALL=C "é" would
    # become "__".
    xorriso -no_rc -report_about FAILURE -local_charset UTF-8 -outdev "$work/image.iso" \
      -volid "$(volume_label "$product")" -joliet on -rockridge off \
      -volume_date uuid "$stamp" -iso_nowtime "=$epoch" \
      -map "$work/cd" / -volume_date all_file_dates "=$epoch" >/dev/null 2>"$work/xorriso.log" ||
      fail "xorriso failed: $(tail -n 3 "$work/xorriso.log")"
    cd_check image "$work/image.iso" "$work/cd" || exit 1
    mkdir -p "$(dirname "$out")"
    mv "$work/image.iso" "$out"
    ;;
  *)
    fail "usage: cd_image.sh check|make ..."
    ;;
esac
