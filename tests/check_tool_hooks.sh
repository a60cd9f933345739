#!/usr/bin/env bash
# The shipped command needs nothing of the stand-in kernel's bookkeeping (its Tk* entry
# points): those serve the tests, through the command's test build alone.
# Usage: check_tool_hooks.sh TOOL [OBJDUMP]   (OBJDUMP for a Windows executable)
set -u
tool=$1
if [ $# -ge 2 ]; then imports=$("$2" -p "$tool" | sed -n 's/^[[:space:]]*[0-9a-f]*[[:space:]]*[0-9]*[[:space:]]*\(Tk[A-Za-z]*\)$/\1/p')
else imports=$(nm -D --undefined-only "$tool" | awk '{print $NF}' | grep '^Tk'); fi
if [ -n "$imports" ]; then
  echo "FAIL: $tool imports the stand-in kernel's bookkeeping: $imports"
  exit 1
fi
echo "1 passed, 0 failed"
