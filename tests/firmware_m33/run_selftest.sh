#!/bin/sh
# run_selftest.sh QEMU ELF: runs the board's self-test on qemu's mps2-an505 (Cortex-M33) with no
# display, no network and no input, and passes its output through. The last line is
# "qemu exit status: N": the self-test's own status, or 124 when it ran past its time.
qemu=$1
elf=$2
timeout 120 "$qemu" -M mps2-an505 -nographic -nic none -semihosting-config enable=on,target=native \
  -kernel "$elf" </dev/null 2>&1
status=$?
echo "qemu exit status: $status"
exit "$status"
