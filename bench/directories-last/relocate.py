#!/usr/bin/env python3
"""Moves an image's path tables and directories, with their Rock Ridge
continuation areas, behind the file data: [system area and descriptors]
[file data][path tables, directories, continuation areas].  Every extent that
points into either part is adjusted: the descriptors' root records and path
table locations, the path tables' entries, every directory record and every
CE entry (in the records and in the continuation areas themselves).

    relocate.py IN.iso OUT.iso

The input must hold the metadata in one run of sectors ahead of every file's
data, as quarnel-mkiso, genisoimage and xorriso write it.
"""
import struct
import sys

S = 2048


def u32(img, off, fmt='<I'):
    return struct.unpack_from(fmt, img, off)[0]


def records(img, ext, size):
    """Offsets of the directory records of the extent."""
    off, end = ext * S, ext * S + size
    while off < end:
        if img[off] == 0:  # the rest of this sector is padding
            off = (off // S + 1) * S
            continue
        yield off
        off += img[off]


def susp_entries(img, start, end):
    """(signature, offset) of each SUSP entry between start and end."""
    p = start
    while p + 4 <= end:
        length = img[p + 2]
        if length < 4:
            return
        yield bytes(img[p:p + 2]), p
        p += length


def record_susp(img, rec):
    name_len = img[rec + 32]
    return susp_entries(img, rec + 33 + name_len + ((name_len + 1) & 1), rec + img[rec])


def main(src, dst):
    img = bytearray(open(src, 'rb').read())
    descriptors = []
    n = 16
    while img[n * S] != 255:
        if img[n * S] in (1, 2):
            descriptors.append(n)
        n += 1

    dirs, areas, files = {}, set(), []

    def walk(ext, size, rock_ridge, seen):
        if ext in seen:
            return
        seen.add(ext)
        dirs[ext] = (size, rock_ridge)
        for r in records(img, ext, size):
            if rock_ridge:
                for sig, p in record_susp(img, r):
                    if sig == b'CE':
                        areas.add((u32(img, p + 4), u32(img, p + 12), u32(img, p + 20)))
            name = bytes(img[r + 33:r + 33 + img[r + 32]])
            if name in (b'\x00', b'\x01'):
                continue
            if img[r + 25] & 2:
                walk(u32(img, r + 2), u32(img, r + 10), rock_ridge, seen)
            elif u32(img, r + 10):
                files.append(u32(img, r + 2))

    tables = []
    for v in descriptors:
        b = v * S
        walk(u32(img, b + 158), u32(img, b + 166), img[b] == 1, set())
        for off, fmt in ((140, '<I'), (144, '<I'), (148, '>I'), (152, '>I')):
            if u32(img, b + off, fmt):
                tables.append((u32(img, b + off, fmt), u32(img, b + 132), fmt))

    meta_start = min(t[0] for t in tables)
    meta_end = max([e + (s + S - 1) // S for e, (s, _) in dirs.items()] +
                   [b + (o + l + S - 1) // S for b, o, l in areas])
    if any(e < meta_end for e in files):
        sys.exit('relocate.py: a file lies before the end of the directories')
    meta_len = meta_end - meta_start
    data_len = len(img) // S - meta_end

    def moved(e):
        if meta_start <= e < meta_end:
            return e + data_len
        return e - meta_len if e >= meta_end else e

    def put_both(off, value):
        struct.pack_into('<I', img, off, value)
        struct.pack_into('>I', img, off + 4, value)

    def fix_ce(entries):
        for sig, p in entries:
            if sig == b'CE':
                put_both(p + 4, moved(u32(img, p + 4)))

    for v in descriptors:
        b = v * S
        put_both(b + 158, moved(u32(img, b + 158)))
        for off, fmt in ((140, '<I'), (144, '<I'), (148, '>I'), (152, '>I')):
            if u32(img, b + off, fmt):
                struct.pack_into(fmt, img, b + off, moved(u32(img, b + off, fmt)))
    for loc, size, fmt in tables:
        off, end = loc * S, loc * S + size
        while off < end:
            struct.pack_into(fmt, img, off + 2, moved(u32(img, off + 2, fmt)))
            off += 8 + img[off] + (img[off] & 1)
    for ext, (size, rock_ridge) in dirs.items():
        for r in records(img, ext, size):
            put_both(r + 2, moved(u32(img, r + 2)))
            if rock_ridge:
                fix_ce(record_susp(img, r))
    for block, offset, length in areas:
        fix_ce(list(susp_entries(img, block * S + offset, block * S + offset + length)))

    with open(dst, 'wb') as out:
        out.write(img[:meta_start * S] + img[meta_end * S:] + img[meta_start * S:meta_end * S])
    print(f'{src}: sectors {meta_start} to {meta_end - 1} (path tables, directories, '
          f'continuation areas) moved behind {data_len} sectors of file data')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
