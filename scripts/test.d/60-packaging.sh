#!/usr/bin/env bash
# Packaging: cmake --install lays out the desktop program, and the release packages (Debian
# package and update installer) build and hold what they should.
set -euo pipefail
if [ ! -x "$BUILD_DIR/apps/desktop/corbellane-app" ]; then
  echo "60-packaging: corbellane-app is not built (CORB_BUILD_DESKTOP=OFF?); skipped"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$BUILD_DIR" --prefix "$work/prefix" --component desktop >/dev/null
for f in bin/corbellane-app share/applications/corbellane-app.desktop \
  share/icons/hicolor/scalable/apps/corbellane-app.svg; do
  [ -e "$work/prefix/$f" ] || { echo "cmake --install left out $f"; exit 1; }
done

cmake --build "$BUILD_DIR" --target release-packages >/dev/null
version="$(sed -n 's/^project(corbellane VERSION \([0-9.]*\).*/\1/p' "$CORB_ROOT/CMakeLists.txt")"
deb="$(ls "$BUILD_DIR"/packages/corbellane_"$version"_*.deb)"
run="$BUILD_DIR/packages/corbellane-setup-$version.run"
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/corbellane-app ./usr/share/applications/corbellane-app.desktop \
  ./usr/share/icons/hicolor/scalable/apps/corbellane-app.svg; do
  grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q "libwebkit2gtk-4.1" <<<"$depends" || { echo "package depends: $depends"; exit 1; }
"$run" --extract "$work/extracted"
cmp "$work/extracted/corbellane_$version.deb" "$deb"
echo "packaging: ok ($(du -h "$deb" | cut -f1) package)"
