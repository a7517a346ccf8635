#!/bin/sh
# Compiles one C file for the powerpc64le image:
#     cc-abstoc.sh CC ARGS... -o OBJECT
#
# Every function of the image must set its TOC pointer (r2) from the
# image's fixed TOC address, not from its own entry address in r12: the
# callers are programs with TOCs of their own, whose calls reach the
# image through linker stubs that do not set r12.  The compiler's global
# entry sequence is rewritten to the absolute form, two instructions
# either way, so the local entry point stays 8 bytes further on.
set -eu
cc=$1
shift
out=
n=$#
i=0
while [ $i -lt $n ]; do
    arg=$1
    shift
    i=$((i + 1))
    if [ "$arg" = "-c" ]; then
        continue
    fi
    if [ "$arg" = "-o" ]; then
        out=$1
        shift
        i=$((i + 1))
        continue
    fi
    set -- "$@" "$arg"
done
[ -n "$out" ] || { echo "cc-abstoc.sh: no -o OBJECT" >&2; exit 2; }
asm="$out.s"
# A dependency file (-MD) names the object, not the assembly made on the
# way, so that a changed header rebuilds the object.
deps=
for arg in "$@"; do
    case $arg in
        -MD|-MMD) deps=yes ;;
    esac
done
if [ -n "$deps" ]; then
    set -- "$@" -MT "$out"
fi
"$cc" "$@" -S -o "$asm.tmp"
sed -e 's/addis 2,12,\.TOC\.-\.LCF[0-9]*@ha$/lis 2,.TOC.@ha/' \
    -e 's/addi 2,2,\.TOC\.-\.LCF[0-9]*@l$/addi 2,2,.TOC.@l/' \
    "$asm.tmp" >"$asm"
rm -f "$asm.tmp"
# Either half left in its entry-relative form would give a wrong TOC.
if grep -Eq 'addis 2,12|\.TOC\.-' "$asm"; then
    echo "cc-abstoc.sh: a global entry sequence was not rewritten in $asm" >&2
    exit 1
fi
"$cc" -c "$asm" -o "$out"
