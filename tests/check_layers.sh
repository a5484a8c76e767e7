#!/usr/bin/env bash
# Fails when a window-free layer reaches into Qt Gui or Qt Widgets: a source
# that includes one of their headers, a library that references one of their
# symbols, or a program that loads one of their libraries.
#
#   check_layers.sh --forbidden-library LIB.so... --forbidden-includes=DIR;DIR...
#                   --sources DIR... --library LIB.a... --program EXE...
set -euo pipefail

forbidden_libraries=()
forbidden_include_dirs=()
sources=()
libraries=()
programs=()
while [ $# -gt 0 ]; do
    case "$1" in
    --forbidden-library) forbidden_libraries+=("$2"); shift 2 ;;
    --forbidden-includes=*)
        IFS=';' read -r -a dirs <<<"${1#--forbidden-includes=}"
        forbidden_include_dirs+=("${dirs[@]}")
        shift ;;
    --sources) sources+=("$2"); shift 2 ;;
    --library) libraries+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    *) echo "check_layers.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

failures=0
fail() {
    echo "LAYERING: $*" >&2
    failures=$((failures + 1))
}

# Headers of the forbidden modules: every file in their own include folders
# (QtGui/, QtWidgets/), spelt bare or with the module folder in front.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/headers"
for dir in "${forbidden_include_dirs[@]}"; do
    module=$(basename "$dir")
    case "$module" in
    QtGui | QtWidgets) ;;
    *) continue ;;
    esac
    [ -d "$dir" ] || continue
    echo "$module" >>"$work/headers"
    for header in "$dir"/*; do
        name=$(basename "$header")
        echo "$name" >>"$work/headers"
        echo "$module/$name" >>"$work/headers"
    done
done
if [ ! -s "$work/headers" ]; then
    fail "no header folder of Qt Gui or Qt Widgets was found to check against"
fi
sort -u -o "$work/headers" "$work/headers"

for folder in "${sources[@]}"; do
    while IFS= read -r -d '' file; do
        while IFS= read -r included; do
            if grep -qxF "$included" "$work/headers"; then
                fail "$file includes <$included>, a header of Qt Gui or Qt Widgets"
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$file")
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# Symbols the forbidden libraries define, and the ones each library needs.
: >"$work/defined"
for library in "${forbidden_libraries[@]}"; do
    nm -D --defined-only --format=posix "$library" | awk '{sub(/@.*/, "", $1); print $1}' >>"$work/defined"
done
sort -u -o "$work/defined" "$work/defined"
if [ ! -s "$work/defined" ]; then
    fail "no symbols were read from the Qt Gui and Qt Widgets libraries"
fi
for library in "${libraries[@]}"; do
    nm --undefined-only --format=posix "$library" 2>/dev/null | awk 'NF >= 2 {print $1}' |
        sort -u >"$work/undefined"
    comm -12 "$work/undefined" "$work/defined" >"$work/shared"
    if [ -s "$work/shared" ]; then
        fail "$(basename "$library") references $(wc -l <"$work/shared") symbol(s) of Qt Gui or Qt Widgets, e.g. $(head -3 "$work/shared" | c++filt | paste -sd ' ')"
    fi
done

for program in "${programs[@]}"; do
    loaded=$(ldd "$program" | grep -E 'libQt6(Gui|Widgets)' || true)
    if [ -n "$loaded" ]; then
        fail "$(basename "$program") loads $(echo "$loaded" | awk '{print $1}' | paste -sd ' ')"
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "$failures layering fault(s)" >&2
    exit 1
fi
echo "layers hold: ${#sources[@]} source folders, ${#libraries[@]} libraries, ${#programs[@]} programs checked"
