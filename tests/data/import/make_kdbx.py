#!/usr/bin/python3
# Makes the KDBX 4 fixtures with python3-pykeepass (Debian): one database of every kind of thing
# an entry holds, saved with each cipher and key derivation, the key derivation made cheap so
# the tests run fast. Run from this folder: ./make_kdbx.py (make_kdbx.sh runs it).
import datetime
import os
import sys

from pykeepass import create_database

ARGON2D = b'\xefcm\xdf\x8c)DK\x91\xf7\xa9\xa4\x03\xe3\n\x0c'
ARGON2ID = bytes.fromhex('9e298b1956db4773b23dfc3ec6f0a1e6')


def fill(kp):
    work = kp.add_group(kp.root_group, 'Работа')
    servers = kp.add_group(work, 'Серверы')
    mail = kp.add_entry(kp.root_group, 'Почта', 'ivan@example.org', 'old-pass',
                        url='https://mail.example.org', notes='личный ящик', tags=['личное', 'важное'])
    mail.ctime = datetime.datetime(2020, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    mail.save_history()
    mail.password = 's3cret!'
    mail.set_custom_property('PIN', '1234')
    mail.set_custom_property('Вопрос', 'кличка собаки')
    mail.otp = 'otpauth://totp/Mail:ivan?secret=JBSWY3DPEHPK3PXP&period=30&digits=6&issuer=Mail'
    att = kp.add_binary(b'attached bytes\x00\x01', compressed=False)
    mail.add_attachment(att, 'ключ.txt')
    git = kp.add_entry(servers, 'GitLab', 'ivan', 'g1tl@b', url='https://gitlab.example.com')
    git.set_custom_property('TOTP Seed', 'GEZDGNBVGY3TQOJQ')
    git.set_custom_property('TOTP Settings', '30;S')
    ref = kp.add_entry(work, 'Копия', '{REF:U@I:' + git.uuid.hex.upper() + '}',
                       '{REF:P@I:' + git.uuid.hex.upper() + '}')
    old = kp.add_entry(work, 'Просрочен', 'u', 'p', expiry_time=datetime.datetime(
        2021, 6, 1, tzinfo=datetime.timezone.utc))
    old.expires = True
    kp.add_entry(kp.root_group, 'Заметка', '', '', notes='только текст')
    gone = kp.add_entry(kp.root_group, 'Удалён', 'x', 'y')
    kp.trash_entry(gone)
    del ref


def save(name, password, keyfile, kdf, cipher):
    kp = create_database(name, password=password, keyfile=keyfile)
    fill(kp)
    header = kp.kdbx.header.value.dynamic_header
    header.cipher_id.data = cipher
    if cipher == 'chacha20':
        header.encryption_iv.data = os.urandom(12)
    params = header.kdf_parameters.data.dict
    params['$UUID'].value = kdf
    params['I'].value = 2
    params['M'].value = 1 << 20
    params['P'].value = 1
    # The header is written from these values, not from the bytes it was read from.
    del kp.kdbx.header['data']
    kp.save()


save('argon2d-aes.kdbx', 'пароль', None, ARGON2D, 'aes256')
save('argon2id-chacha20-keyfile.kdbx', 'пароль', 'keyfile.keyx', ARGON2ID, 'chacha20')
save('keyfile-only.kdbx', None, 'keyfile.keyx', ARGON2D, 'chacha20')
sys.exit(0)
