#!/usr/bin/env bash
# Builds the Debian package from the build tree given (cpack -G DEB; without dpkg-shlibdeps,
# cmake --install into a temporary DESTDIR instead), unpacks it into a temporary root, checks the
# installed layout, and runs the unpacked ostrana-cli as a user's first and second start: with
# OSTRANA_HOME unset it makes the per-user program folder with a fresh database, then finds it.
# Arguments: the build tree, and ON or OFF for the desktop program.
set -euo pipefail
build=$1
gui=${2:-ON}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrana-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if command -v dpkg-shlibdeps >/dev/null && command -v dpkg-deb >/dev/null; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
  debs=("$scratch"/out/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: not exactly one package: ${debs[*]}" >&2; exit 1; }
  deb=${debs[0]}
  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == ostrana ]] || fail "Package is $(field Package)"
  [[ $(field Section) == utils ]] || fail "Section is $(field Section)"
  [[ -n $(field Maintainer) ]] || fail "no Maintainer"
  [[ -n $(field Description) ]] || fail "no Description"
  depends=$(field Depends)
  for lib in libc6 zlib1g libssl3 libsecret-1-0; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
  done
  if [[ $gui == ON ]]; then
    for lib in libqt6widgets6 qt6-qpa-plugins libqt6svg6; do
      [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
    done
  fi
  dpkg -x "$deb" "$root"
else
  echo "dpkg-shlibdeps not found: checking cmake --install into a temporary DESTDIR instead"
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
fi

# The installed layout.
expected=(usr/bin/ostrana-cli usr/share/ostrana/tips.txt usr/share/doc/ostrana/manual/index.html
  usr/share/doc/ostrana/manual/manual.css usr/share/doc/ostrana/manual/images/ostrana.svg
  usr/share/man/man1/ostrana-cli.1 usr/share/bash-completion/completions/ostrana-cli)
if [[ $gui == ON ]]; then
  expected+=(usr/bin/ostrana usr/share/applications/ostrana.desktop
    usr/share/icons/hicolor/scalable/apps/ostrana.svg)
fi
for path in "${expected[@]}"; do
  [[ -f $root/$path ]] || fail "missing $path"
done
for program in ostrana-cli ostrana; do
  [[ -f $root/usr/bin/$program ]] || continue
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program is not executable"
done
# Nothing of a program folder goes into the installation: it is made per user.
for leftover in usr/bin/ostrana-program-folder usr/bin/Data usr/bin/Logs usr/bin/tips.txt; do
  [[ ! -e $root/$leftover ]] || fail "$leftover is installed"
done
if [[ $gui == ON && -f $root/usr/share/applications/ostrana.desktop ]]; then
  desktop=$root/usr/share/applications/ostrana.desktop
  for line in "Name=Ostrana" "GenericName=Backup" "Exec=ostrana" "Icon=ostrana" "Categories=Utility;Archiving;"; do
    grep -qxF "$line" "$desktop" || fail "ostrana.desktop lacks $line"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "ostrana.desktop does not validate"
  fi
fi

# The tips file: one tip a line, in the tip dialog's format, each short enough to show whole.
tips=$root/usr/share/ostrana/tips.txt
if [[ -f $tips ]]; then
  count=$(grep -cv -e '^[;[:blank:]]' -e '^$' "$tips" || true)
  ((count >= 20)) || fail "tips.txt holds $count tips"
  long=$(awk 'length($0) > 998 && $0 !~ /^[; \t]/' "$tips" | head -n 1)
  [[ -z $long ]] || fail "a tip is longer than the dialog reads at once: $long"
fi
# The manual: the contents anchor that Help, Content opens, and no link to an anchor or file it lacks.
manual=$root/usr/share/doc/ostrana/manual
if [[ -f $manual/index.html ]]; then
  /usr/bin/python3 - "$manual" <<'PYTHON' || fail "the manual has broken links"
import html.parser, os, sys
folder = sys.argv[1]
class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.targets = set(), []
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        for name in ("href", "src"):
            if name in attrs:
                self.targets.append(attrs[name])
links = Links()
with open(os.path.join(folder, "index.html"), encoding="utf-8") as page:
    links.feed(page.read())
broken = []
if "context-131174" not in links.ids:
    broken.append("#context-131174")
for target in links.targets:
    if target.startswith(("http:", "https:", "mailto:")):
        continue
    if target.startswith("#"):
        if target[1:] not in links.ids:
            broken.append(target)
    elif not os.path.isfile(os.path.join(folder, target.split("#")[0])):
        broken.append(target)
for target in broken:
    print("broken:", target, file=sys.stderr)
sys.exit(1 if broken else 0)
PYTHON
fi

# The first start of the installed runner makes the per-user program folder; the second finds it.
home=$scratch/home
data_home=$scratch/xdg-data
mkdir -p "$home"
cli() { env -u OSTRANA_HOME HOME="$home" XDG_DATA_HOME="$data_home" "$root/usr/bin/ostrana-cli" "$@"; }
out=$(cli list 2>"$scratch/err") || fail "first ostrana-cli list failed: $(cat "$scratch/err")"
[[ -z $out && ! -s $scratch/err ]] || fail "first ostrana-cli list printed: $out $(cat "$scratch/err")"
folder=$data_home/ostrana
[[ $(stat -c %a "$folder" 2>/dev/null) == 700 ]] || fail "$folder is not a private folder"
[[ $(stat -c %s "$folder/Data/00000000.dbo" 2>/dev/null) == 1080 ]] || fail "no fresh options file"
[[ -f $folder/Data/00000000.dbp && ! -s $folder/Data/00000000.dbp ]] || fail "no empty job list"
[[ -d $folder/Logs ]] || fail "no Logs folder"
before=$(stat -c '%Y %s %i' "$folder/Data/00000000.dbo" "$folder/Data/00000000.dbp")
out=$(cli list 2>"$scratch/err") || fail "second ostrana-cli list failed: $(cat "$scratch/err")"
[[ -z $out && ! -s $scratch/err ]] || fail "second ostrana-cli list printed: $out $(cat "$scratch/err")"
[[ $(stat -c '%Y %s %i' "$folder/Data/00000000.dbo" "$folder/Data/00000000.dbp") == "$before" ]] ||
  fail "the second start changed the database"
# Without XDG_DATA_HOME the folder is ~/.local/share/ostrana.
env -u OSTRANA_HOME -u XDG_DATA_HOME HOME="$home" "$root/usr/bin/ostrana-cli" list >/dev/null 2>"$scratch/err" ||
  fail "ostrana-cli list without XDG_DATA_HOME failed: $(cat "$scratch/err")"
[[ -f $home/.local/share/ostrana/Data/00000000.dbo ]] || fail "no database in ~/.local/share/ostrana"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checked"
