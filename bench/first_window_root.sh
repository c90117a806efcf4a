#!/usr/bin/env bash
# The private root the first-window benchmark starts the programs in, as scripts/run-demo makes it: the
# daemon, the configuration app and the network monitor installed under their product names with the
# build's signatures, the build's certificate trusted, their salted digests in the extension's settings.
# Prints the root's path. Starting kernelhost and the daemon is the benchmark's.
#   first_window_root.sh BUILD
set -euo pipefail
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/fw-first-window.XXXXXX")
chmod 755 "$root"
library=$root/Library/Ferrowall
mkdir -p "$library/TrustedCertificates" "$root/keys" "$root/Applications" "$root/usr/sbin" "$root/tmp"
chmod 755 "$root/Library" "$library"
certificate=$(sed -n 's/^FW_SIGNING_CERTIFICATE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$certificate" ] || certificate=$build/signing/development.pem
install -m 644 "$certificate" "$library/TrustedCertificates/Ferrowall.pem"
team=$(openssl x509 -in "$certificate" -noout -subject -nameopt RFC2253 | sed -n 's/.*OU=\([^,]*\).*/\1/p')
cp -a "$build/bundles/fwd.bundle" "$library/fwd.bundle"
mkdir -p "$library/fwd.bundle/Contents/MacOS"
daemon="$library/fwd.bundle/Contents/MacOS/Ferrowall Daemon"
install -m 755 "$build/bin/fwd" "$daemon"
install -m 644 "$build/bin/fwd.cms" "$daemon.cms"
install_app() { # product name, program in the build's bundle
  cp -a "$build/bundles/$1.app" "$root/Applications/"
  local macos="$root/Applications/$1.app/Contents/MacOS"
  mv "$macos/$2" "$macos/$1"
  mv "$macos/$2.cms" "$macos/$1.cms"
}
install_app "Ferrowall Configuration" ferrowall-configuration
install_app "Ferrowall Network Monitor" ferrowall-monitor
ln -s "$build/bin/kextstat" "$root/usr/sbin/kextstat"
openssl rand -out "$root/keys/salt" 69
salt=$(od -An -v -tx1 "$root/keys/salt" | tr -d ' \n')
digest() { cat "$root/keys/salt" "$1" | sha256sum | cut -c1-64; }
{
  echo "TeamIdentifier $team"
  echo "DigestSalt $salt"
  echo "DaemonDigest $(digest "$daemon")"
  echo "ConfigurationDigest $(digest "$root/Applications/Ferrowall Configuration.app/Contents/MacOS/Ferrowall Configuration")"
  echo "MonitorDigest $(digest "$root/Applications/Ferrowall Network Monitor.app/Contents/MacOS/Ferrowall Network Monitor")"
} > "$library/KernelExtension.settings"
chmod 644 "$library/KernelExtension.settings"
echo "$root"
