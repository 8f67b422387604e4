# Downloads and unpacks Debian wallpaper packages: the real photographs that
# scripts/fetch-photos and bench/make-corpus build their folders from.
# Sourced by POSIX sh scripts; defines functions and WALLPAPER_* variables and
# runs nothing. The functions' own variables begin with wp_.
#
#   wallpapers_fetch PACKAGE...   downloads (once) and unpacks (once) each
#                                 package; then "$(wallpapers_root PACKAGE)" is
#                                 the folder it was unpacked into
#
# The .deb files and their unpacked trees are kept in one cache folder, so a
# second run reuses them and needs no network:
#   KORVANE_WALLPAPER_CACHE   the cache folder
#                             (default ${TMPDIR:-/tmp}/korvane-wallpapers-UID)
#
# `apt-get download` needs no privileges. Only when the package lists do not
# know a package is `apt-get update` run, as root or through sudo.

# The packages: the first two hold the photographs of the benchmark corpus,
# the last two add a few more (and more varied) JPEG files.
# shellcheck disable=SC2034 # used by the scripts that source this file
WALLPAPER_PACKAGES_CORPUS="mate-backgrounds plasma-workspace-wallpapers"
# shellcheck disable=SC2034
WALLPAPER_PACKAGES_ALL="$WALLPAPER_PACKAGES_CORPUS ukui-wallpapers lomiri-wallpapers"

wallpapers_cache() {
  printf '%s\n' "${KORVANE_WALLPAPER_CACHE:-${TMPDIR:-/tmp}/korvane-wallpapers-$(id -u)}"
}

wallpapers_root() {
  printf '%s/root/%s\n' "$(wallpapers_cache)" "$1"
}

wallpapers_say() {
  echo "wallpapers: $*" >&2
}

# The downloaded .deb of package $1 in the cache, or nothing.
wallpapers_deb() {
  for wp_deb in "$(wallpapers_cache)/debs/$1"_*.deb; do
    [ -f "$wp_deb" ] && { printf '%s\n' "$wp_deb"; return 0; }
  done
  return 1
}

wallpapers_apt_update() {
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq
  else
    wallpapers_say "apt-get update needs root or sudo"
    return 1
  fi
}

# apt-get download into folder $1 of the packages after it. Run as root, apt
# would hand the download to its _apt user, who cannot write our folder, and
# warn; downloading as root from the start says the same without the warning.
wallpapers_apt_download() {
  wp_into=$1
  shift
  wp_sandbox=""
  [ "$(id -u)" -eq 0 ] && wp_sandbox="-o APT::Sandbox::User=root"
  # shellcheck disable=SC2086
  (cd "$wp_into" && apt-get download -q $wp_sandbox "$@") >&2 || true
}

# Downloads the packages not yet in the cache.
wallpapers_download() {
  wp_debs="$(wallpapers_cache)/debs"
  mkdir -p "$wp_debs" || return 1
  wp_missing=""
  for wp_p in "$@"; do
    wallpapers_deb "$wp_p" >/dev/null || wp_missing="$wp_missing $wp_p"
  done
  [ -z "$wp_missing" ] && return 0
  wallpapers_say "downloading$wp_missing into $wp_debs"
  # shellcheck disable=SC2086
  wallpapers_apt_download "$wp_debs" $wp_missing
  wp_still=""
  for wp_p in $wp_missing; do
    wallpapers_deb "$wp_p" >/dev/null || wp_still="$wp_still $wp_p"
  done
  [ -z "$wp_still" ] && return 0
  wallpapers_say "not downloaded:$wp_still; updating the package lists and trying again"
  wallpapers_apt_update || return 1
  # One at a time now: an unknown package fails the whole apt-get download.
  wp_failed=""
  for wp_p in $wp_still; do
    wallpapers_apt_download "$wp_debs" "$wp_p"
    wallpapers_deb "$wp_p" >/dev/null || wp_failed="$wp_failed $wp_p"
  done
  [ -z "$wp_failed" ] || { wallpapers_say "could not download$wp_failed"; return 1; }
}

# Unpacks each package into its own folder, once (a stamp marks a complete
# unpacking, so an interrupted one is done again).
wallpapers_extract() {
  for wp_p in "$@"; do
    wp_root=$(wallpapers_root "$wp_p")
    [ -f "$wp_root/.unpacked" ] && continue
    wp_deb=$(wallpapers_deb "$wp_p") || { wallpapers_say "no .deb for $wp_p"; return 1; }
    rm -rf "$wp_root"
    mkdir -p "$wp_root" || return 1
    if ! dpkg -x "$wp_deb" "$wp_root"; then
      # A broken download (an interrupted one): fetch it again next time.
      wallpapers_say "could not unpack $wp_deb; removed it"
      rm -f "$wp_deb"
      return 1
    fi
    basename "$wp_deb" >"$wp_root/.unpacked"
  done
}

wallpapers_fetch() {
  wp_cache=$(wallpapers_cache)
  if [ -e "$wp_cache" ] && [ ! -O "$wp_cache" ]; then
    wallpapers_say "$wp_cache belongs to someone else; set KORVANE_WALLPAPER_CACHE"
    return 1
  fi
  mkdir -p "$wp_cache" || return 1
  wallpapers_download "$@" && wallpapers_extract "$@"
}

# Lists the regular JPEG files (no symbolic links) of the unpacked package $1,
# one path relative to its root a line, sorted.
wallpapers_jpegs() {
  (cd "$(wallpapers_root "$1")" && find . -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) |
    sed 's|^\./||' | LC_ALL=C sort)
}
