#!/usr/bin/env bash
# Makes the KeePass fixtures with the peers' own tools (Debian's keepassxc 2.7.4 and
# python3-pykeepass): run from anywhere, it rewrites the .kdbx files and the key file here.
set -euo pipefail
cd "$(dirname "$0")"
rm -f ./*.kdbx keyfile.keyx
# A key file as KeePassXC writes it (XML, version 2.0): made with the database that sets it.
printf 'пароль\nпароль\n' | keepassxc-cli db-create -q -p -t 100 --set-key-file keyfile.keyx \
  /tmp/tainik-keyfile-maker.kdbx
rm -f /tmp/tainik-keyfile-maker.kdbx
# KDBX 3.1 (KeePassXC's own writer; AES-KDF, AES-256, Salsa20 for the protected values) from
# the XML of kdbx31_source.xml.
printf 'пароль\nпароль\n' | keepassxc-cli import -q -p -t 100 kdbx31_source.xml keepassxc-3.1.kdbx
# KDBX 4 with Argon2d and Argon2id, AES-256 and ChaCha20, a password and/or the key file.
/usr/bin/python3 make_kdbx.py
