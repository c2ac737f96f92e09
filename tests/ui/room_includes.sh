#!/usr/bin/env bash
# The windows reach the engine through engine/ZT.h alone and take from storage/ only the records
# the rooms pass between them, which the README's layout table names; engine/ZT.h itself
# includes none of the engine rooms' class headers. Prints the file and line of every include
# that breaks this and fails.
# Usage: room_includes.sh <source top>
set -uo pipefail
top=${1:?source top}
shared_storage=(storage/AviFormat.h storage/RecorderTime.h)
flat_records='^engine/base/(EngineMessages|GpsData|GroupTaskEntry|ZTFileInfo)\.h$'
status=0

is_shared() {
    local h
    for h in "${shared_storage[@]}"; do [[ $1 == "$h" ]] && return 0; done
    return 1
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
header_of() { sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]+)[">].*/\1/' <<<"$1"; }

while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(header_of "${rest#*:}")
    case $header in
    engine/ZT.h) continue ;;
    engine/*) echo "${file#"$top"/}:$line: a window includes $header; the windows see the engine through engine/ZT.h only" ;;
    storage/*)
        is_shared "$header" && continue
        echo "${file#"$top"/}:$line: a window includes $header, which is no record the rooms share" ;;
    esac
    status=1
done < <(grep -rnE "${include_re}(engine|storage)/" "$top/ui" --include='*.h' --include='*.cpp')

while IFS= read -r hit; do
    line=${hit%%:*}
    header=$(header_of "${hit#*:}")
    [[ $header =~ $flat_records ]] && continue
    [[ $header == storage/* ]] && is_shared "$header" && continue
    echo "engine/ZT.h:$line: the flat interface includes $header; it declares the engine's objects ahead"
    status=1
done < <(grep -nE "${include_re}(engine|storage)/" "$top/engine/ZT.h")

# The README's layout table names each storage header the windows may include.
for h in "${shared_storage[@]}"; do
    if ! grep -qF "$h" "$top/README.md"; then
        echo "README.md: the layout table does not name $h, which the windows may include"
        status=1
    fi
done
exit $status
