#!/usr/bin/python3
# Adds transformative properties (irot, imir) to the primary item of a HEIF
# file written by heif-enc, for the orientation fixtures:
#   add_transform.py in.heic out.heic irot:1 imir:0 ...
# Each property is appended to ipco and associated, in the order given, as
# essential; the boxes around grow, and iloc's offsets move with mdat.
import struct, sys

def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield at, size, kind.decode('latin1')
        at += size

data = bytearray(open(sys.argv[1], 'rb').read())
props = []
for spec in sys.argv[3:]:
    kind, value = spec.split(':')
    props.append(struct.pack('>I4sB', 9, kind.encode(), int(value)))
added = b''.join(props)

meta = next((a, s) for a, s, k in boxes(data, 0, len(data)) if k == 'meta')
inner = {k: (a, s) for a, s, k in boxes(data, meta[0] + 12, meta[0] + meta[1])}
primary = struct.unpack('>H', data[inner['pitm'][0] + 12:inner['pitm'][0] + 14])[0]
iprp = inner['iprp']
parts = {k: (a, s) for a, s, k in boxes(data, iprp[0] + 8, iprp[0] + iprp[1])}
ipco, ipma = parts['ipco'], parts['ipma']
count = sum(1 for _ in boxes(data, ipco[0] + 8, ipco[0] + ipco[1]))

# The new associations, on the primary item's entry (1-byte indices, version 0).
version, flags = data[ipma[0] + 8], int.from_bytes(data[ipma[0] + 9:ipma[0] + 12], 'big')
assert version == 0 and flags & 1 == 0
entries = struct.unpack('>I', data[ipma[0] + 12:ipma[0] + 16])[0]
at = ipma[0] + 16
for _ in range(entries):
    item, n = struct.unpack('>HB', data[at:at + 3])
    if item == primary:
        data[at + 2] = n + len(props)
        data[at + 3 + n:at + 3 + n] = bytes(0x80 | (count + 1 + i) for i in range(len(props)))
        break
    at += 3 + n
grow = len(added) + len(props)
# ipma comes after ipco: grow ipma, insert into ipco, then the boxes around.
struct.pack_into('>I', data, ipma[0], ipma[1] + len(props))
data[ipco[0] + ipco[1]:ipco[0] + ipco[1]] = added
struct.pack_into('>I', data, ipco[0], ipco[1] + len(added))
struct.pack_into('>I', data, iprp[0], iprp[1] + grow)
struct.pack_into('>I', data, meta[0], meta[1] + grow)

# iloc: every extent offset moves by the bytes added before mdat.
inner = {k: (a, s) for a, s, k in boxes(data, meta[0] + 12, meta[0] + meta[1] + grow)}
iloc = inner['iloc'][0]
version = data[iloc + 8]
sizes = data[iloc + 12], data[iloc + 13]
offset_size, length_size, base_size = sizes[0] >> 4, sizes[0] & 15, sizes[1] >> 4
index_size = sizes[1] & 15 if version in (1, 2) else 0
at = iloc + 14
items = struct.unpack('>H', data[at:at + 2])[0] if version < 2 else struct.unpack('>I', data[at:at + 4])[0]
at += 2 if version < 2 else 4
def move(at, size):
    if size == 0:
        return
    value = int.from_bytes(data[at:at + size], 'big')
    if value:
        data[at:at + size] = (value + grow).to_bytes(size, 'big')
for _ in range(items):
    at += 2 if version < 2 else 4
    method = 0
    if version in (1, 2):
        method = int.from_bytes(data[at:at + 2], 'big') & 15
        at += 2
    at += 2  # data reference index
    move(at, base_size) if method == 0 else None
    base = at
    at += base_size
    extents = struct.unpack('>H', data[at:at + 2])[0]
    at += 2
    for _ in range(extents):
        at += index_size
        if method == 0 and base_size == 0:
            move(at, offset_size)
        at += offset_size + length_size
open(sys.argv[2], 'wb').write(data)
