#!/usr/bin/python3
"""Builds the benchmark corpus, the same bytes on every machine.

  bench/make_corpus.py DIR

photo.ppm   4000 x 3000 photo-like RGB: smooth gradients and soft shapes with
            fine texture from integer hashing (no random generator, no
            floating point in the texture), so every machine makes the same
            bytes
page.pbm    an A4 page at 300 dpi (2480 x 3508), bilevel: text-like runs,
            rules and a halftone block
From them, with libtiff's tiffcp: TIFF uncompressed, LZW, LZW with the
horizontal predictor, PackBits, 256 x 256 tiles (LZW); the page as G3 1D,
G3 2D and G4. photo.tif is also the input of the PNG, TGA, SGI and BMP
export benchmarks; photo-rle.tga (Pillow) and photo-rle.sgi (pnmtosgi) of
the TGA and SGI decode benchmarks.
"""
import os
import subprocess
import sys

import numpy as np


def hash32(x):
    """A 32-bit integer hash (xorshift-multiply), elementwise on uint32."""
    x = x.astype(np.uint32)
    x ^= x >> np.uint32(16)
    x *= np.uint32(0x7FEB352D)
    x ^= x >> np.uint32(15)
    x *= np.uint32(0x846CA68B)
    x ^= x >> np.uint32(16)
    return x


def photo(width=4000, height=3000):
    y, x = np.mgrid[0:height, 0:width].astype(np.int64)
    # Smooth parts in integer arithmetic: diagonal gradients and rings.
    r = (x * 200 // width + y * 55 // height)
    g = (y * 180 // height + ((x - width // 2) ** 2 + (y - height // 3) ** 2) // 40000 % 64)
    b = (255 - x * 120 // width - y * 100 // height)
    # Soft shapes: a few discs of different brightness.
    for i, (cx, cy, radius, lift) in enumerate([(900, 800, 500, 40), (2900, 1900, 700, -50), (2000, 600, 300, 60)]):
        inside = (x - cx) ** 2 + (y - cy) ** 2 < radius * radius
        r = np.where(inside, r + lift, r)
        g = np.where(inside, g + lift // 2, g)
        b = np.where(inside, b - lift // 3, b)
    # Fine texture, like sensor noise: a few levels from the hash.
    seed = (y * width + x).astype(np.uint32)
    noise = (hash32(seed) & np.uint32(15)).astype(np.int64) - 8
    image = np.stack([r + noise, g + (noise >> 1), b - noise], axis=-1)
    return np.clip(image, 0, 255).astype(np.uint8)


def page(width=2480, height=3508):
    image = np.zeros((height, width), dtype=np.uint8)  # 0 = white in PBM terms below
    rows = np.arange(height)[:, None]
    cols = np.arange(width)[None, :]
    # Lines of "text": words as dark runs of hashed lengths in 40-pixel lines.
    line = rows // 40
    in_line = (rows % 40) >= 12
    word = hash32((line * 977 + cols // 37).astype(np.uint32))
    glyph = hash32((line * 31337 + cols // 7 + rows % 40 * 3).astype(np.uint32))
    text = in_line & ((word & 7) != 0) & ((glyph & 3) != 0) & (cols > 200) & (cols < width - 200)
    text &= (rows > 300) & (rows < height - 900)
    image[text] = 1
    # Rules and a halftone block near the bottom.
    image[(rows % 600 == 150) & (cols > 200) & (cols < width - 200)] = 1
    block = (rows > height - 800) & (rows < height - 300) & (cols > 400) & (cols < width - 400)
    image[block & (((rows // 4 + cols // 4) % 2) == 0)] = 1
    return image


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(rgb.tobytes())


def write_pbm(path, bits):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (bits.shape[1], bits.shape[0]))
        f.write(np.packbits(bits, axis=1).tobytes())


def run(*command):
    subprocess.run(command, check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "bench/corpus"
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    if not os.path.exists(j("photo.ppm")):
        write_ppm(j("photo.ppm"), photo())
    if not os.path.exists(j("page.pbm")):
        write_pbm(j("page.pbm"), page())
    # Base TIFFs by netpbm (uncompressed, one strip per 8 KB as libtiff
    # writes by default after tiffcp).
    if not os.path.exists(j("photo.tif")):
        with open(j("photo-raw.tif"), "wb") as f:
            subprocess.run(["pnmtotiff", j("photo.ppm")], stdout=f, check=True)
        run("tiffcp", "-c", "none", j("photo-raw.tif"), j("photo.tif"))
        os.remove(j("photo-raw.tif"))
    if not os.path.exists(j("page.tif")):
        with open(j("page-raw.tif"), "wb") as f:
            subprocess.run(["pnmtotiff", j("page.pbm")], stdout=f, check=True)
        run("tiffcp", "-c", "none", j("page-raw.tif"), j("page.tif"))
        os.remove(j("page-raw.tif"))
    variants = [
        ("photo-lzw.tif", ["-c", "lzw"], "photo.tif"),
        ("photo-lzw-predictor.tif", ["-c", "lzw:2"], "photo.tif"),
        ("photo-packbits.tif", ["-c", "packbits"], "photo.tif"),
        ("photo-tiles.tif", ["-c", "lzw", "-t", "-w", "256", "-l", "256"], "photo.tif"),
        ("page-g3-1d.tif", ["-c", "g3:1d"], "page.tif"),
        ("page-g3-2d.tif", ["-c", "g3:2d"], "page.tif"),
        ("page-g4.tif", ["-c", "g4"], "page.tif"),
    ]
    for name, options, source in variants:
        if not os.path.exists(j(name)):
            run("tiffcp", *options, j(source), j(name))
    # FlashPix files of the photo, its whole pyramid, raw and JPEG tiles.
    tools = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "formats", "flashpix", "fpx_tools.py")
    for name, kind in (("photo.fpx", "raw"), ("photo-jpeg.fpx", "jpeg")):
        if not os.path.exists(j(name)):
            run(sys.executable, tools, "photo", j("photo.ppm"), j(name), kind)
    # The Photoshop decode benchmark's input: the photo, run-length packed.
    if not os.path.exists(j("photo-rle.psd")):
        run("convert-im6.q16", j("photo.ppm"), "-compress", "RLE", j("photo-rle.psd"))
    # The photo run-length coded as TGA (Pillow) and SGI (netpbm), inputs
    # of the raster decode benchmarks.
    if not os.path.exists(j("photo-rle.tga")):
        run("/usr/bin/python3", "-c", "import sys; from PIL import Image; "
            "Image.open(sys.argv[1]).save(sys.argv[2], compression='tga_rle')", j("photo.ppm"), j("photo-rle.tga"))
    if not os.path.exists(j("photo-rle.sgi")):
        with open(j("photo-rle.sgi"), "wb") as f:
            subprocess.run(["pnmtosgi", "-rle", j("photo.ppm")], stdout=f, check=True)
    # A Photo CD image pack of the photo (its three stored levels).
    if not os.path.exists(j("photo.pcd")):
        run("convert-im6.q16", j("photo.ppm"), "-resize", "768x512!", j("photo.pcd"))
    print(out)


if __name__ == "__main__":
    main()
