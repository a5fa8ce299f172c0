#!/usr/bin/env bash
# Checks a module binary as it ships: it exports exactly its format's entry points (TANU.vst3:
# ModuleEntry, ModuleExit and GetPluginFactory; TANU.lv2: lv2_descriptor and lv2ui_descriptor), so no
# template instance a host or another plug-in could bind to, no STB_GNU_UNIQUE symbol, which would
# keep the module mapped after dlclose; it is not marked undeletable, is stripped, and its debug
# information sits in a separate file named by its build ID.
# usage: check-module-binary.sh <bundle> [<debug root holding .build-id/> [<architecture, default x86_64>]]
#   A TANU.lv2 bundle holds one machine's module, TANU.so at its top, so the architecture is not used.
set -uo pipefail
debug_root=${2:-}
if [[ $1 == *.lv2 ]]; then
    bundle=$1
    binary="$bundle/TANU.so"
    expected=$(printf '%s\n' lv2_descriptor lv2ui_descriptor)
else
    bundle=${TANU_VST3_BUNDLE:-$1}
    binary="$bundle/Contents/${3:-x86_64}-linux/TANU.so"
    expected=$(printf '%s\n' GetPluginFactory ModuleEntry ModuleExit)
fi
problems=()

[ -f "$binary" ] || { echo "no module binary at $binary"; exit 1; }

# readelf rather than nm: it reads every architecture's binaries, an arm64 module's on an x86-64
# machine too.
exports=$(readelf --dyn-syms --wide "$binary" \
    | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $4 != "SECTION" && $8 != "" { sub(/@.*/, "", $8); print $8 }' \
    | LC_ALL=C sort)
if [ "$exports" != "$expected" ]; then
    problems+=("the module exports other symbols than its entry points:")
    problems+=("$(comm -3 <(echo "$exports") <(echo "$expected") | sed 's/^/    /')")
fi

unique=$(readelf --dyn-syms --wide "$binary" | awk '$5 == "UNIQUE"')
[ -z "$unique" ] || problems+=("STB_GNU_UNIQUE symbols in the dynamic table:" "$unique")

readelf --dynamic "$binary" | grep -q 'NODELETE' && problems+=("the module is marked NODELETE")

readelf --sections --wide "$binary" | grep -qE '\.debug_|\.symtab' \
    && problems+=("the module is not stripped (it has debug sections or a symbol table)")

if [ -n "$debug_root" ]; then
    id=$(readelf --notes "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    debug_file="$debug_root/.build-id/${id:0:2}/${id:2}.debug"
    if [ -z "$id" ]; then
        problems+=("the module has no build ID")
    elif [ ! -f "$debug_file" ]; then
        problems+=("no debug file for build ID $id at $debug_file")
    elif ! readelf --notes "$debug_file" | grep -q "Build ID: $id" \
         || ! readelf --sections --wide "$debug_file" | grep -q '\.debug_info'; then
        problems+=("$debug_file is not the debug information of this module")
    fi
fi

if [ ${#problems[@]} -gt 0 ]; then
    printf '%s\n' "$binary:" "${problems[@]}"
    exit 1
fi
echo "$binary: exports ${exports//$'\n'/ }, no unique symbols, deletable, stripped${debug_root:+, debug file $debug_file}"
