#!/usr/bin/python3
"""FlashPix fixtures and references for the FlashPix tests, from independent tools.

  fpx_tools.py tiles FILE RES OUT.pam
      The stored pixels of resolution RES of FILE, read with olefile: raw
      tiles as they are, single-colour tiles filled with their colour, JPEG
      tiles decoded by djpeg after their table stream is spliced in front.

  fpx_tools.py photo IN.ppm OUT.fpx raw|jpeg
      A FlashPix file of an RGB picture with its whole pyramid (each level
      half the one above, down to one tile), tiles raw or JPEG (quality 90,
      chroma halved both ways, one table set shared by every tile).

  fpx_tools.py make CASE OUT.fpx EXPECTED.pam
      Builds a synthetic FlashPix file for CASE with `gsf createole` (streams
      and storages laid out as files and folders, property sets written here
      byte by byte, the root's class patched in), and writes the pixels that
      drawing it at full size must give, computed from the FlashPix viewing
      formulas on the stored samples.

PAM files hold GRAYSCALE, RGB or RGB_ALPHA samples, 8 bits.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import olefile
from PIL import Image

TILE = 64
HEADER = 28  # stream header before the subimage fields and the tile data

# ---------------------------------------------------------------------------
# PAM

def write_pam(path, pixels):
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    h, w, d = pixels.shape
    tuple_type = {1: "GRAYSCALE", 3: "RGB", 4: "RGB_ALPHA"}[d]
    with open(path, "wb") as f:
        f.write(("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" % (w, h, d, tuple_type)).encode())
        f.write(pixels.tobytes())

# ---------------------------------------------------------------------------
# JPEG helpers: libjpeg's tools are the reference decoder.

def jpeg_segments(data):
    """(marker, bytes) of each segment up to and including SOS (rest kept whole)."""
    out, i = [], 2
    while i < len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker == 0xDA:
            out.append((marker, data[i:]))
            break
        out.append((marker, data[i:i + 2 + length]))
        i += 2 + length
    return out


def split_jpeg(data):
    """A full JPEG stream as (tables-only stream, abbreviated image stream)."""
    segs = jpeg_segments(data)
    tables = b"\xff\xd8" + b"".join(s for m, s in segs if m in (0xDB, 0xC4)) + b"\xff\xd9"
    image = b"\xff\xd8" + b"".join(s for m, s in segs if m not in (0xDB, 0xC4) and not (0xE0 <= m <= 0xEF))
    return tables, image


def djpeg(stream, raw=False):
    """Decodes with djpeg; raw keeps the stored components (no colour conversion)."""
    args = ["djpeg", "-pnm"]
    if raw:
        # djpeg has no raw switch; Pillow's draft mode asks libjpeg for the
        # stored YCbCr samples instead.
        im = Image.open(io.BytesIO(stream))
        im.draft("YCbCr", im.size)
        return np.asarray(im)
    out = subprocess.run(args, input=stream, capture_output=True, check=True).stdout
    im = Image.open(io.BytesIO(out))
    return np.asarray(im)

# ---------------------------------------------------------------------------
# Reading stored tiles with olefile.

def props(ole, path):
    """Property id -> (type, raw value bytes) of the first section."""
    d = ole.openstream(path).read()
    so = struct.unpack("<I", d[44:48])[0]
    count = struct.unpack("<I", d[so + 4:so + 8])[0]
    out = {}
    for i in range(count):
        pid, off = struct.unpack("<II", d[so + 8 + 8 * i:so + 16 + 8 * i])
        out[pid] = (struct.unpack("<I", d[so + off:so + off + 4])[0], d[so + off + 4:])
    return out


def stored_tiles(path, res):
    ole = olefile.OleFileIO(path)
    store = "Data Object Store 000001"
    contents = props(ole, [store, "\x05Image Contents"])
    blob = contents[0x02000002 + (res << 16)][1]
    channels = struct.unpack("<I", blob[8:12])[0]
    header = ole.openstream([store, "Resolution %04d" % res, "Subimage 0000 Header"]).read()
    data = ole.openstream([store, "Resolution %04d" % res, "Subimage 0000 Data"]).read()
    _, width, height, ntiles, _, _, _, table, _ = struct.unpack("<9I", header[HEADER:HEADER + 36])
    across = (width + TILE - 1) // TILE
    down = (height + TILE - 1) // TILE
    canvas = np.zeros((down * TILE, across * TILE, channels), np.uint8)
    for t in range(ntiles):
        offset, size, kind, sub = struct.unpack("<4I", header[HEADER + table + 16 * t:HEADER + table + 16 * t + 16])
        y, x = (t // across) * TILE, (t % across) * TILE
        tile = data[HEADER + offset:HEADER + offset + size]
        if kind == 0:
            px = np.frombuffer(tile[:TILE * TILE * channels], np.uint8).reshape(TILE, TILE, channels)
        elif kind == 1:
            px = np.tile(np.array([(sub >> (8 * c)) & 0xFF for c in range(channels)], np.uint8), (TILE, TILE, 1))
        else:
            index = sub >> 24
            if index:
                tables = contents[0x03000001 + (index << 16)][1]
                tables = tables[4:4 + struct.unpack("<I", tables[:4])[0]]
                tile = tables[:-2] + tile[2:]
            px = djpeg(tile).reshape(TILE, TILE, -1)
        canvas[y:y + TILE, x:x + TILE] = px
    return canvas[:height, :width]

# ---------------------------------------------------------------------------
# Writing property sets and FlashPix files.

VT_I4, VT_R4, VT_UI4, VT_BLOB, VT_LPWSTR, VT_VECTOR = 3, 4, 0x13, 0x41, 0x1F, 0x1000


def value_bytes(v):
    kind, x = v
    if kind == "u4":
        b = struct.pack("<II", VT_UI4, x)
    elif kind == "r4":
        b = struct.pack("<If", VT_R4, x)
    elif kind == "vu4":
        b = struct.pack("<II", VT_VECTOR | VT_UI4, len(x)) + b"".join(struct.pack("<I", e) for e in x)
    elif kind == "vr4":
        b = struct.pack("<II", VT_VECTOR | VT_R4, len(x)) + b"".join(struct.pack("<f", e) for e in x)
    elif kind == "blob":
        b = struct.pack("<II", VT_BLOB, len(x)) + x
    elif kind == "wstr":
        units = (x + "\0").encode("utf-16-le")
        b = struct.pack("<II", VT_LPWSTR, len(units) // 2) + units
    else:
        raise ValueError(kind)
    return b + b"\0" * (-len(b) % 4)


def property_set(values, fmtid=b"\0" * 16):
    ids = sorted(values)
    body = b""
    offsets = []
    index_size = 8 + 8 * len(ids)
    for pid in ids:
        offsets.append(index_size + len(body))
        body += value_bytes(values[pid])
    section = struct.pack("<II", index_size + len(body), len(ids))
    section += b"".join(struct.pack("<II", pid, off) for pid, off in zip(ids, offsets)) + body
    header = struct.pack("<HHI", 0xFFFE, 0, 0x00020005) + b"\0" * 16 + struct.pack("<I", 1) + fmtid + struct.pack("<I", 48)
    return header + section


ROOT_CLASS = bytes.fromhex("00676156" "54c1" "ce11" "855300aa00a1f95b")
STREAM_HEADER = struct.pack("<HHI", 0xFFFE, 0, 0x00020005) + bytes(16) + struct.pack("<I", 1)

CHANNELS = {"mono": [0x80010000], "rgb": [0x00030000, 0x00030001, 0x00030002],
            "ycc": [0x00020000, 0x00020001, 0x00020002],
            "rgba": [0x00038000, 0x00038001, 0x00038002, 0x00007FFE],
            "ycca": [0x00028000, 0x00028001, 0x00028002, 0x00007FFE]}


def colour_blob(layout):
    words = CHANNELS[layout]
    return struct.pack("<II", 1, len(words)) + b"".join(struct.pack("<I", w) for w in words)


def write_file(path, root_bytes=None):
    with open(path, "wb") as f:
        f.write(root_bytes)


def build(out, layout, levels, tiles_of, transform=None, display=None, info=None, jpeg_tables=None):
    """levels[r] = pixel array of resolution r (r = len - 1 is full);
    tiles_of(r, t, px) -> (kind, subtype, bytes) for tile t of resolution r."""
    with tempfile.TemporaryDirectory() as work:
        def put(rel, data):
            p = os.path.join(work, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        full = levels[-1]
        h, w = full.shape[:2]
        put("\x05Global Info", property_set({0x00010100: ("vu4", [1]), 0x00010101: ("u4", 1),
                                             0x00010102: ("u4", 0), 0x00010103: ("u4", 0)}))
        put("\x05Data Object 000001", property_set({0x00010100: ("u4", 65537),
                                                    0x00010101: ("u4", 1 if transform is not None else 0)}))
        if transform is not None:
            values = {0x00010100: ("vu4", [1])}
            values.update(transform)
            put("\x05Transform 000001", property_set(values))
        store = "Data Object Store 000001/"
        put(store + "\x05SummaryInformation", property_set({}))
        contents = {0x01000000: ("u4", len(levels)), 0x01000002: ("u4", w), 0x01000003: ("u4", h)}
        if display:
            contents[0x01000004] = ("r4", display[1])
            contents[0x01000005] = ("r4", display[0])
            contents[0x01000006] = ("u4", display[2])
        for r, px in enumerate(levels):
            contents[0x02000000 + (r << 16)] = ("u4", px.shape[1])
            contents[0x02000001 + (r << 16)] = ("u4", px.shape[0])
            contents[0x02000002 + (r << 16)] = ("blob", colour_blob(layout))
        if jpeg_tables:
            contents[0x03000002] = ("u4", max(jpeg_tables))
            for i, t in jpeg_tables.items():
                contents[0x03000001 + (i << 16)] = ("blob", t)
        put(store + "\x05Image Contents", property_set(contents))
        if info:
            put(store + "\x05Image Info", property_set({k: ("wstr", v) for k, v in info.items()}))
        put(store + "ICC Profile 0001", b"profile bytes")
        for r, px in enumerate(levels):
            rh, rw = px.shape[:2]
            across, down = (rw + TILE - 1) // TILE, (rh + TILE - 1) // TILE
            entries, data = b"", b""
            for t in range(across * down):
                y, x = (t // across) * TILE, (t % across) * TILE
                tile = np.zeros((TILE, TILE) + px.shape[2:], np.uint8)
                part = px[y:y + TILE, x:x + TILE]
                tile[:part.shape[0], :part.shape[1]] = part
                kind, sub, payload = tiles_of(r, t, tile)
                # A single-colour tile without data has offset 0.
                offset = HEADER + len(data) if payload else 0
                entries += struct.pack("<4I", offset, len(payload), kind, sub)
                data += payload
            fields = struct.pack("<9I", 36, rw, rh, across * down, TILE, TILE, px.shape[2] if px.ndim == 3 else 1, 36, 16)
            put(store + "Resolution %04d/Subimage 0000 Header" % r, STREAM_HEADER + fields + entries)
            put(store + "Resolution %04d/Subimage 0000 Data" % r, STREAM_HEADER + bytes(HEADER) + data)
        names = sorted(os.listdir(work))
        subprocess.run(["gsf", "createole", os.path.abspath(out)] + names, cwd=work, check=True, capture_output=True)
    # The root entry's class: directory entry 0, offset 80.
    with open(out, "r+b") as f:
        head = f.read(512)
        first_dir = struct.unpack("<I", head[48:52])[0]
        f.seek(512 + first_dir * 512 + 80)
        f.write(ROOT_CLASS)

# ---------------------------------------------------------------------------
# The viewing formulas (what drawing must give).

CURVE = None


def curve():
    global CURVE
    if CURVE is None:
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "output_curve.txt")) as f:
            CURVE = np.array([int(v) for v in f.read().split(",")], np.int64)
    return CURVE


def ycc_table(px):
    y, c1, c2 = (px[..., i].astype(np.int64) for i in range(3))
    ty = (y * 89034) >> 13
    r = ty + ((c2 * 119398) >> 13) - 1997
    g = ty + ((c1 * -28202) >> 13) + ((c2 * -60774) >> 13) + 1553
    b = ty + ((c1 * 145373) >> 13) - 2768
    def out(v):
        c = curve()
        res = np.where(v < 0, 0, np.where(v <= 2875, c[np.clip((v + 4) >> 3, 0, 359)],
                                          np.where(v <= 2879, c[359], 255)))
        return res.astype(np.uint8)
    return np.stack([out(r), out(g), out(b)], -1)


YCC_TO_RGB = np.array([[1, 0, 1, 0], [1, -0.194, -0.509, 0], [1, 1, 0, 0], [0, 0, 0, 1]])
RGB_TO_YCC = np.array([[0.299, 0.587, 0.114, 0], [-0.299, -0.587, 0.886, 0], [0.701, -0.587, -0.114, 0], [0, 0, 0, 1]])
SCALE = np.diag([247.1, 247.1, 247.1, 1])
NORMALISE = np.array([[1 / 181.9, 0, 0, 0], [0, 1 / 111.4, 0, -156 / 111.4], [0, 0, 1 / 135.64, -137 / 135.64], [0, 0, 0, 1]])


def matrix_path(px, ycc, twist):
    t = np.array(twist, np.float64).reshape(4, 4) if twist is not None else np.eye(4)
    if ycc:
        m = SCALE @ YCC_TO_RGB @ t @ NORMALISE
    else:
        m = SCALE @ YCC_TO_RGB @ t @ RGB_TO_YCC @ np.diag([1 / 255, 1 / 255, 1 / 255, 1])
    m = m.astype(np.float32).astype(np.float64)
    v = np.concatenate([px[..., :3].astype(np.float64), np.ones(px.shape[:2] + (1,))], -1) @ m[:3].T
    v = np.clip(np.trunc(v), 0, 255).astype(np.int64)
    if ycc:
        v = curve()[v]
    return v.astype(np.uint8)


def contrast_table(c):
    e = np.arange(256) / 256.0
    v = ((e / 0.43) ** c) * 0.43
    v = np.where(v >= 1.0, 0.999, v)
    return np.clip(np.trunc(v * 256), 0, 255).astype(np.uint8)

# ---------------------------------------------------------------------------
# Cases.

def rng(seed):
    return np.random.default_rng(seed)


def pyramid(full, count):
    levels = [full]
    for _ in range(count - 1):
        h, w = levels[0].shape[:2]
        levels.insert(0, levels[0][: h // 2 * 2:2, : w // 2 * 2:2].copy())
    return levels


def raw_tiles(r, t, tile):
    return 0, 0, tile.tobytes()


def case(name):
    """(layout, levels, tiles_of, build options, expected pixels at full size)."""
    g = rng(sum(map(ord, name)))
    if name == "rgb-mixed":
        # Raw, single-colour and JPEG tiles (one table shared by several
        # tiles, tables index 1; and index 2 for one tile).
        full = g.integers(0, 256, (150, 200, 3), dtype=np.uint8)
        full[64:128, 64:128] = (200, 30, 90)
        smooth = np.stack(np.meshgrid(np.arange(200), np.arange(150)), -1).sum(-1) % 256
        full[:64, 128:] = np.stack([smooth, 255 - smooth, smooth // 2], -1)[:64, 128:].astype(np.uint8)
        full[128:, :] = np.stack([smooth, smooth, 255 - smooth], -1)[128:, :].astype(np.uint8)
        levels = pyramid(full, 3)
        tables = {}
        expected = full.copy()

        def tiles_of(r, t, tile):
            across = (levels[r].shape[1] + 63) // 64
            ty, tx = divmod(t, across)
            if r == 2 and (ty, tx) == (1, 1):
                return 1, 200 | (30 << 8) | (90 << 16), b""
            if r == 2 and (ty == 2 or (ty == 0 and tx >= 2)):
                buf = io.BytesIO()
                Image.fromarray(tile).save(buf, "JPEG", quality=85 + (ty == 0) * 5, subsampling=2)
                tabs, image = split_jpeg(buf.getvalue())
                index = 2 if ty == 0 else 1
                tables.setdefault(index, tabs)
                expected[ty * 64:ty * 64 + 64, tx * 64:tx * 64 + 64] = djpeg(buf.getvalue())[: 150 - ty * 64, : 200 - tx * 64]
                return 2, (1 << 0) | (0x22 << 8) | (1 << 16) | (index << 24), image
            return raw_tiles(r, t, tile)
        # The tiles (and so the table bytes) are made before the file.
        return "rgb", levels, tiles_of, {"jpeg_tables": tables}, expected
    if name == "mono-contrast":
        full = g.integers(0, 256, (70, 90), dtype=np.uint8)
        return "mono", pyramid(full[..., None], 2), raw_tiles, {"transform": {0x10000005: ("r4", 1.6)}}, \
            contrast_table(np.float32(1.6))[full]
    if name == "ycc":
        full = g.integers(0, 256, (80, 70, 3), dtype=np.uint8)
        return "ycc", pyramid(full, 2), raw_tiles, {}, ycc_table(full)
    if name == "ycca":
        full = g.integers(0, 256, (66, 66, 4), dtype=np.uint8)
        rgb = matrix_path(full, True, None)
        return "ycca", pyramid(full, 2), raw_tiles, {}, np.concatenate([rgb, full[..., 3:]], -1)
    if name == "rgba":
        full = g.integers(0, 256, (40, 100, 4), dtype=np.uint8)
        return "rgba", pyramid(full, 2), raw_tiles, {}, full
    if name == "rgb-twist":
        full = g.integers(0, 256, (50, 60, 3), dtype=np.uint8)
        twist = [0.9, 0.05, 0.0, 0.02, 0.0, 1.1, 0.1, 0.0, 0.0, -0.1, 0.8, 0.05, 0, 0, 0, 1]
        return "rgb", pyramid(full, 1), raw_tiles, {"transform": {0x10000004: ("vr4", twist)}}, \
            matrix_path(full, False, twist)
    if name == "ycc-twist-contrast":
        full = g.integers(0, 256, (64, 64, 3), dtype=np.uint8)
        twist = [1.0, 0.0, 0.0, 0.0, 0.0, 0.9, 0.1, 0.0, 0.0, 0.0, 1.1, 0.0, 0, 0, 0, 1]
        rgb = contrast_table(np.float32(0.8))[matrix_path(full, True, twist)]
        return "ycc", pyramid(full, 1), raw_tiles, \
            {"transform": {0x10000004: ("vr4", twist), 0x10000005: ("r4", 0.8)}}, rgb
    if name == "rgb-region":
        # The region of interest (in units of the image height) crops.
        full = g.integers(0, 256, (100, 160, 3), dtype=np.uint8)
        region = [0.25, 0.1, 1.0, 0.5]  # x, y, w, h
        top, left = int(0.1 * 100 + 0.5), int(0.25 * 100 + 0.5)
        bottom, right = int(0.6 * 100 + 0.5), int(1.25 * 100 + 0.5)
        return "rgb", pyramid(full, 2), raw_tiles, {"transform": {0x10000001: ("vr4", region)}}, full[top:bottom, left:right]
    if name == "rgb-identity":
        # A contrast of exactly 1 and an identity twist change nothing.
        full = g.integers(0, 256, (30, 30, 3), dtype=np.uint8)
        ident = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
        return "rgb", pyramid(full, 1), raw_tiles, {"transform": {0x10000004: ("vr4", ident), 0x10000005: ("r4", 1.0)}}, full
    if name == "mono-display":
        # 2 x 3 inches (stored in metres) at 72 dpi: 144 x 216; info texts.
        full = g.integers(0, 256, (300, 200), dtype=np.uint8)
        return "mono", pyramid(full[..., None], 3), raw_tiles, \
            {"display": (2 / 39.37, 3 / 39.37, 1),
             "info": {0x22000000: "(c) Tester", 0x23000003: "A caption", 0x24000000: "Maker"}}, None
    if name == "mono-filter":
        full = g.integers(0, 256, (64, 64), dtype=np.uint8)
        return "mono", pyramid(full[..., None], 1), raw_tiles, {"transform": {0x10000002: ("r4", 1.5)}}, None
    if name == "rgb-orientation":
        full = g.integers(0, 256, (40, 60, 3), dtype=np.uint8)
        m = [0, 1, 0, 0, -1, 0, 0, 1.5, 0, 0, 1, 0, 0, 0, 0, 1]
        return "rgb", pyramid(full, 1), raw_tiles, {"transform": {0x10000003: ("vr4", m)}}, None
    raise SystemExit("unknown case " + name)


def photo(source, out, kind):
    full = np.asarray(Image.open(source).convert("RGB"))
    count = 1 + max(levels_of(full.shape[0]), levels_of(full.shape[1]))
    pyramid_levels = [full]
    for _ in range(count - 1):
        # Each level is the one above halved (Pillow's box filter).
        h, w = pyramid_levels[0].shape[:2]
        pyramid_levels.insert(0, np.asarray(Image.fromarray(pyramid_levels[0]).resize((w // 2, h // 2), Image.BOX)))
    tables = {}

    def tiles_of(r, t, tile):
        if kind == "raw":
            return raw_tiles(r, t, tile)
        buf = io.BytesIO()
        Image.fromarray(tile).save(buf, "JPEG", quality=90, subsampling=2)
        tabs, image = split_jpeg(buf.getvalue())
        tables.setdefault(1, tabs)
        return 2, 1 | (0x22 << 8) | (1 << 16) | (1 << 24), image
    made = {}
    for r, px in enumerate(pyramid_levels):
        rh, rw = px.shape[:2]
        across = (rw + 63) // 64
        for t in range(across * ((rh + 63) // 64)):
            y, x = (t // across) * 64, (t % across) * 64
            tile = np.zeros((64, 64, 3), np.uint8)
            part = px[y:y + 64, x:x + 64]
            tile[:part.shape[0], :part.shape[1]] = part
            made[(r, t)] = tiles_of(r, t, tile)
    build(out, "rgb", pyramid_levels, lambda r, t, tile: made[(r, t)], jpeg_tables=tables or None)


def levels_of(x):
    n = 0
    while x > 64:
        x >>= 1
        n += 1
    return n


def main():
    if sys.argv[1] == "photo":
        photo(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "tiles":
        write_pam(sys.argv[4], stored_tiles(sys.argv[2], int(sys.argv[3])))
    elif sys.argv[1] == "make":
        layout, levels, tiles_of, options, expected = case(sys.argv[2])
        # Tiles first, so that JPEG tables collected by tiles_of are known.
        made = {}

        def cached(r, t, tile):
            if (r, t) not in made:
                made[(r, t)] = tiles_of(r, t, tile)
            return made[(r, t)]
        for r, px in enumerate(levels):
            rh, rw = px.shape[:2]
            for t in range(((rw + 63) // 64) * ((rh + 63) // 64)):
                y, x = (t // ((rw + 63) // 64)) * 64, (t % ((rw + 63) // 64)) * 64
                tile = np.zeros((64, 64) + px.shape[2:], np.uint8)
                part = px[y:y + 64, x:x + 64]
                tile[:part.shape[0], :part.shape[1]] = part
                cached(r, t, tile)
        build(sys.argv[3], layout, levels, cached, **options)
        if expected is not None:
            write_pam(sys.argv[4], expected)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
