#!/bin/sh
# Writes the update library's marker into its DOS stub at file offset 0x50, over the stub's
# message text. Refuses a file whose stub is not where the linker puts it (the message
# starting at 0x4E), so a changed linker cannot make it overwrite the PE header.
set -eu
file=$1
marker=$2
stub=$(dd if="$file" bs=1 skip=78 count=4 2>/dev/null)
if [ "$stub" != "This" ]; then
    echo "stamp-dos-stub: $file: no DOS stub message at offset 0x4E" >&2
    exit 1
fi
printf '%s' "$marker" | dd of="$file" bs=1 seek=80 conv=notrunc 2>/dev/null
