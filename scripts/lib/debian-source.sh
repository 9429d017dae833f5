# Sourced by the dependency build scripts: fetches and unpacks a Debian source package (Debian's
# patches applied by dpkg-source) without touching the machine's apt configuration. Each suite
# gets its own private apt state (sources file, lists, cache) under the dependency cache, passed
# to apt-get with -o Dir::... options. The package as fetched (.dsc and tarballs) is kept in the
# cache too, so a rebuild (a changed patch set, another target) needs no network. The caller sets
# $cache_root, and $refresh to 1 to fetch afresh.
#
#   debian_source_fetch SUITE PACKAGE WORKDIR   -> unpacked tree in WORKDIR/PACKAGE,
#                                                  the .dsc's Version in $debian_version

readonly DEBIAN_MIRROR="http://deb.debian.org/debian"

# Downloads the source package into a folder through the suite's private apt state.
debian_source_download() {
  local suite=$1 package=$2 into=$3
  local apt_state="$cache_root/apt"
  # The first suite keeps the folder it always had, so existing caches stay valid.
  [ "$suite" = "trixie" ] || apt_state="$cache_root/apt-$suite"
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" \
           "$apt_state/etc/preferences.d" "$apt_state/etc/sources.list.d"
  cat > "$apt_state/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DEBIAN_MIRROR $suite main
SRC
  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_state/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_state/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_state/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_state/etc/preferences.d"
    -o "Dir::State::Lists=$apt_state/lists"
    -o "Dir::Cache=$apt_state/cache"
    -o "Dir::State::status=/dev/null"
    -o "APT::Sandbox::User=root"
  )
  apt-get -qq "${apt_opts[@]}" update >&2
  (cd "$into" && apt-get -qq "${apt_opts[@]}" --download-only source "$package" >&2)
}

debian_source_fetch() {
  local suite=$1 package=$2 work=$3
  local source_cache="$cache_root/source-$suite"
  if [ "${refresh:-0}" != "1" ] && ls "$source_cache/${package}"_*.dsc >/dev/null 2>&1; then
    cp "$source_cache/${package}"_* "$work"/
  else
    debian_source_download "$suite" "$package" "$work"
    mkdir -p "$source_cache"
    rm -f "$source_cache/${package}"_*
    cp "$work/${package}"_* "$source_cache"/
  fi
  local dsc
  dsc=$(ls "$work/${package}"_*.dsc)
  debian_version=$(sed -n 's/^Version: //p' "$dsc")
  (cd "$work" && dpkg-source -q -x "$dsc" "$package" >&2)
}
