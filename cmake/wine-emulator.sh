#!/usr/bin/env bash
# Runs a test program under Wine. A program's own fault ends it with its
# exception code as status (0xC0000005 shows as 5); a death by a signal is
# Wine itself failing, as seen once on a loaded CI machine.
# That alone is run once more, and said.
wine "$@"
status=$?
if [ "$status" -gt 128 ]; then
    echo "wine itself died by signal $((status - 128)), not the program under test; running it once more" >&2
    wine "$@"
    status=$?
fi
exit "$status"
