#!/usr/bin/env bash
# Installs the build into an empty prefix, as a user would with `cmake --install`, and checks that the
# installed programs find their files there: the desktop entries name the installed programs, each
# language's help file exists, the installed editor runs a command script in Japanese, and its first start
# seeds the user data folder with the default data files installed beside it.
#   install_prefix.sh <build folder> <cmake>
set -euo pipefail
build="$1"
cmake="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DESTDIR

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.txt" || fail "cmake --install"

for file in bin/Vell bin/VellWindow bin/VellBrowse \
            share/vellumar/lang/english.ini share/vellumar/lang/japanese.ini \
            share/vellumar/data/size.ini share/vellumar/data/popup.ini share/vellumar/data/pen/pen01-square3.bmp \
            share/applications/vellumar.desktop share/applications/vellumar-browse.desktop \
            share/mime/packages/vellumar.xml \
            share/icons/hicolor/scalable/apps/vellumar.svg share/icons/hicolor/32x32/apps/vellumar.png; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
done
grep -qx "Exec=\"$prefix/bin/Vell\" %F" "$prefix/share/applications/vellumar.desktop" ||
    fail "the editor's desktop entry does not start $prefix/bin/Vell"
grep -qx "Exec=\"$prefix/bin/VellBrowse\" %f" "$prefix/share/applications/vellumar-browse.desktop" ||
    fail "the browser's desktop entry does not start $prefix/bin/VellBrowse"
grep -q "application/x-vellumar" "$prefix/share/applications/vellumar.desktop" ||
    fail "the editor does not open .vel files"
grep -q '<glob pattern="\*.vel"/>' "$prefix/share/mime/packages/vellumar.xml" || fail "no MIME type for .vel"

# The help each language names, where Help > Contents looks for it.
for lang in english japanese; do
    help="$(sed -n 's/^Help=//p' "$prefix/share/vellumar/lang/$lang.ini" | head -n 1 | tr -d '\r')"
    [ -n "$help" ] || fail "$lang.ini names no help file"
    [ -f "$prefix/share/vellumar/$help" ] || fail "the $lang help is missing: $help"
done

# The installed editor, started from anywhere, runs a script in Japanese: its texts come from the
# installed language files (without them the log would hold the built-in English).
mkdir -p "$scratch/work"
cd "$scratch/work"
printf 'New,"a",8,8,24\r\nFill,"a",0xFF0000\r\nSave,"a","out.png"\r\n' >good.txt
QT_QPA_PLATFORM=offscreen "$prefix/bin/Vell" -c good.txt /japanese >"$scratch/good.out" 2>&1 ||
    fail "the installed editor failed on a good script: $(cat "$scratch/good.out")"
[ -s out.png ] || fail "the script wrote no image"
log="$prefix/bin/script.log"
[ -f "$log" ] || log="$XDG_DATA_HOME/Orvandel/Vellumar/script.log"
grep -q "成功しました" "$log" || fail "the log is not in Japanese: $(cat "$log")"

# The first start seeded the data folder from the installed default data files.
for file in size.ini popup.ini pen/pen01-square3.bmp pen/tile01-bricks.bmp; do
    cmp -s "$prefix/share/vellumar/data/$file" "$XDG_DATA_HOME/Orvandel/Vellumar/$file" ||
        fail "the first start did not seed $file"
done

printf 'New,"a",8,8,24\r\nNoSuchCommand,1\r\n' >bad.txt
if QT_QPA_PLATFORM=offscreen "$prefix/bin/Vell" -c bad.txt /japanese >"$scratch/bad.out" 2>&1; then
    fail "a bad script succeeded"
fi
grep -q "2 行目: 無効なコマンドです" "$scratch/bad.out" || fail "the error is not in Japanese: $(cat "$scratch/bad.out")"
echo "installed into $prefix: programs, languages, help, default data, desktop entries, icon and MIME type"
