#!/usr/bin/python3
# Writes a KDBX 4 database of N logins (python3-pykeepass) for bench/kdbx_scale, with a cheap
# Argon2d so that what is timed is the reading, not the key: make_kdbx.py out.kdbx password N
import sys

from pykeepass import create_database

path, password, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
kp = create_database(path, password=password)
groups = [kp.add_group(kp.root_group, 'Группа %d' % g) for g in range(20)]
for i in range(count):
    e = kp.add_entry(groups[i % 20], 'Запись %d' % i, 'user%d@example.org' % i, 'pass-%08d' % i,
                     url='https://site%d.example.org' % i, notes='заметка %d' % i,
                     force_creation=True)
    e.set_custom_property('Поле', 'значение %d' % i)
params = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
params['I'].value = 2
params['M'].value = 1 << 20
params['P'].value = 1
del kp.kdbx.header['data']
kp.save()
