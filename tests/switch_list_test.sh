#!/bin/sh
# scripts/switch-list reads C++ as the compiler does. Each case is a piece of
# src/ code and the switches it reads: a checkout holding just that piece,
# with a read of QORV_AFTER and a report tag on the lines after it, and a
# BUILDING.md listing exactly those switches and QORV_AFTER, must pass the
# check. A read the
# script misses (behind a digit separator, behind a quote inside a raw
# string) shows as a listed switch read nowhere; a name it takes for a read
# (a line of a raw string, an "#if 0" group) as a read switch not listed.
# Usage: switch_list_test.sh SWITCH_LIST WORKDIR
set -u
SWITCH_LIST=$1
DIR=$2
command -v git > /dev/null || { echo "SKIP: git is not installed; the check reads a checkout"; exit 77; }
failed=0

# check NAME READS: the case's code on standard input; READS its switches.
check() {
    rm -rf "$DIR"
    mkdir -p "$DIR/src"
    {
        cat
        echo 'auto after = env::get("QORV_AFTER");'
        echo 'print("QORV_TAG after={}", after);'
    } > "$DIR/src/case.cpp"
    {
        echo '# Building'
        echo '## Environment switches'
        for name in $2 QORV_AFTER; do echo "- \`$name\`: read by the case"; done
    } > "$DIR/BUILDING.md"
    git -C "$DIR" init -q && git -C "$DIR" add -A || { echo "FAIL: $1: no checkout"; exit 1; }
    count=$(($(echo $2 | wc -w) + 1))
    out=$("$SWITCH_LIST" "$DIR" 2>&1)
    status=$?
    case $out in
        *"$count switches read, $count listed; report tags set aside: QORV_TAG "*)
            [ "$status" -eq 0 ] && return
            ;;
    esac
    echo "FAIL: $1 (reads ${2:+$2 }QORV_AFTER): status $status"
    printf '%s\n' "$out"
    failed=1
}

check "digit separators around a read" QORV_X <<'CODE'
int x = f(1'000, env::get("QORV_X"), 2'000);
CODE
check "hexadecimal digit separators" "QORV_X QORV_Y" <<'CODE'
int x = f(0xFF'FF, env::get("QORV_X"), 0x1'0, 1'0.5'0e+1'0, env::get("QORV_Y"));
CODE
check "a character literal after the u8 prefix" QORV_X <<'CODE'
auto q = u8'"'; auto x = env::get("QORV_X"); auto r = '\'';
CODE
check "a raw string holding a quote" QORV_X <<'CODE'
auto usage = R"(a "quoted word)"; auto x = env::get("QORV_X");
CODE
check "a raw string with a delimiter" QORV_X <<'CODE'
auto usage = R"x(a )" quote)x"; auto x = env::get("QORV_X");
CODE
check "a u8R raw string" QORV_X <<'CODE'
auto usage = u8R"(")"; auto x = env::get("QORV_X");
CODE
check "an LR raw string" QORV_X <<'CODE'
auto usage = LR"--(")--"; auto x = env::get("QORV_X");
CODE
check "a uR raw string" QORV_X <<'CODE'
auto usage = uR"(")"; auto x = env::get("QORV_X");
CODE
check "a UR raw string" QORV_X <<'CODE'
auto usage = UR"(")"; auto x = env::get("QORV_X");
CODE
check "a name alone on a line of a raw string" "" <<'CODE'
const char* help = R"(usage:
"QORV_IN_TEXT"
)";
CODE
check "a raw string of the name alone" QORV_X <<'CODE'
auto x = env::get(R"(QORV_X)");
CODE
check "an #if 0 group" "" <<'CODE'
#if 0
auto old = env::get("QORV_GONE");
#endif
CODE
check "an #if 0 group with groups inside and an #else" QORV_X <<'CODE'
#  if 0 // kept for a while
#ifdef SOMETHING
#else
#endif
auto old = env::get("QORV_GONE");
#elif 0
auto older = env::get("QORV_GONE_TOO");
#else
auto now = env::get("QORV_X");
#endif
CODE
check "an #if 0 group ended by #elif" QORV_X <<'CODE'
#if 0
auto old = env::get("QORV_GONE");
#elif defined(SOMETHING)
auto now = env::get("QORV_X");
#endif
CODE
check "#if 0 in a comment or a raw string" "QORV_X QORV_Y" <<'CODE'
// #if 0
/*
#if 0
*/
auto usage = R"(
#if 0
)";
auto x = env::get("QORV_X");
#if 1
auto y = env::get("QORV_Y");
#endif
CODE
# A tree whose code prints no report tag at all is checked all the same.
rm -rf "$DIR"
mkdir -p "$DIR/src"
echo 'auto x = env::get("QORV_X");' > "$DIR/src/case.cpp"
printf '# Building\n## Environment switches\n- `QORV_X`: read by the case\n' > "$DIR/BUILDING.md"
git -C "$DIR" init -q && git -C "$DIR" add -A || { echo "FAIL: no checkout"; exit 1; }
out=$("$SWITCH_LIST" "$DIR" 2>&1)
status=$?
case $out in
    *"1 switches read, 1 listed"*) [ "$status" -eq 0 ] || { echo "FAIL: no report tag: status $status"; failed=1; } ;;
    *) echo "FAIL: no report tag: status $status"; printf '%s\n' "$out"; failed=1 ;;
esac
[ "$failed" -eq 0 ] || exit 1
echo "PASS"
