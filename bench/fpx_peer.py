#!/usr/bin/python3
"""The fastest peer for FlashPix decoding: olefile reads the full
resolution's tile table and tiles, numpy places raw tiles, Pillow decodes
JPEG tiles (their table stream spliced in front); the picture is written as
a PPM.

  fpx_peer.py IN.fpx OUT.ppm
"""
import io
import struct
import sys

import numpy as np
import olefile
from PIL import Image


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    store = "Data Object Store 000001"
    d = ole.openstream([store, "\x05Image Contents"]).read()
    so = struct.unpack("<I", d[44:48])[0]
    props = {}
    for i in range(struct.unpack("<I", d[so + 4:so + 8])[0]):
        pid, off = struct.unpack("<II", d[so + 8 + 8 * i:so + 16 + 8 * i])
        props[pid] = so + off
    count = struct.unpack("<I", d[props[0x01000000] + 4:props[0x01000000] + 8])[0]
    res = "Resolution %04d" % (count - 1)
    header = ole.openstream([store, res, "Subimage 0000 Header"]).read()
    data = ole.openstream([store, res, "Subimage 0000 Data"]).read()
    _, width, height, ntiles, _, _, _, table, _ = struct.unpack("<9I", header[28:64])
    across = (width + 63) // 64
    canvas = np.zeros((((height + 63) // 64) * 64, across * 64, 3), np.uint8)
    tables = {}
    for t in range(ntiles):
        offset, size, kind, sub = struct.unpack("<4I", header[28 + table + 16 * t:44 + table + 16 * t])
        y, x = (t // across) * 64, (t % across) * 64
        tile = data[28 + offset:28 + offset + size]
        if kind == 0:
            canvas[y:y + 64, x:x + 64] = np.frombuffer(tile, np.uint8, 64 * 64 * 3).reshape(64, 64, 3)
        elif kind == 1:
            canvas[y:y + 64, x:x + 64] = (sub & 0xFF, (sub >> 8) & 0xFF, (sub >> 16) & 0xFF)
        else:
            index = sub >> 24
            if index not in tables:
                at = props[0x03000001 + (index << 16)]
                n = struct.unpack("<I", d[at + 4:at + 8])[0]
                tables[index] = d[at + 8:at + 8 + n]
            stream = tables[index][:-2] + tile[2:] if index else tile
            canvas[y:y + 64, x:x + 64] = np.asarray(Image.open(io.BytesIO(stream)).convert("RGB"))
    Image.fromarray(canvas[:height, :width]).save(sys.argv[2])


if __name__ == "__main__":
    main()
