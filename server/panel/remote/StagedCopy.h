#pragma once
// How root takes a file a deployment staged in the login's own folder, which
// any program of the login may have changed since the upload: the bash
// function `take_staged <staged> <size> <md5> <copy>` copies it into a folder
// of root's own, refusing a link (dd opens it without following one) and
// anything but a regular file, reading no more than one byte past its size
// (a FIFO gives nothing without waiting), and keeps the copy only when it has
// the size and MD5 digest the panel sent. It answers 1 with a line beginning
// with RefusedMark on standard error otherwise.

namespace StagedCopy {
constexpr const char* RefusedMark = "refused: ";
constexpr const char* ShellFunction = R"sh(take_staged() {
  [ -f "$1" ] && [ ! -L "$1" ] || { printf 'refused: %s is not a regular file\n' "$1" >&2; return 1; }
  dd if="$1" of="$4" iflag=nofollow,nonblock,count_bytes count=$(($2 + 1)) bs=65536 status=none 2>/dev/null ||
    { printf 'refused: %s cannot be read without following a link\n' "$1" >&2; return 1; }
  [ "$(stat -c %s -- "$4")" = "$2" ] && [ "$(md5sum <"$4")" = "$3  -" ] ||
    { printf 'refused: %s is not the file that was sent\n' "$1" >&2; return 1; }
}
)sh";
}  // namespace StagedCopy
