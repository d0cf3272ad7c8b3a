#!/bin/sh
# Every shipped Windows program imports only DLLs that come with Windows, so
# it runs from its folder alone (the C++ runtime and the libraries are static).
#   windows_imports.sh OBJDUMP PROGRAM.exe...
set -u
objdump=$1
shift
allowed=" advapi32.dll bcrypt.dll iphlpapi.dll kernel32.dll msvcrt.dll mswsock.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
passed=0
failed=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
  if [ -z "$dlls" ]; then
    echo "FAIL $exe: no import table read"
    failed=$((failed + 1))
    continue
  fi
  bad=""
  for d in $dlls; do
    case "$allowed" in *" $d "*) ;; *) bad="$bad $d" ;; esac
  done
  if [ -n "$bad" ]; then
    echo "FAIL $exe imports:$bad"
    failed=$((failed + 1))
  else
    echo "ok   $(basename "$exe"):" $dlls
    passed=$((passed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
