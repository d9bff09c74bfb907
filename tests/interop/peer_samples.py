#!/usr/bin/python3
"""Pillow as the reference decoder of the raster tests.

    peer_samples.py FILE CHANNELS OUT   the decoded image as raw 8-bit samples
                                        of 1 (grey), 3 (RGB) or 4 (RGBA)
                                        channels, rows top first; exit 3 when
                                        Pillow cannot decode FILE
    peer_samples.py --make KIND SRC OUT Pillow writes SRC (a PPM) as OUT:
                                        KIND is MODE[-rle][-topleft], MODE one
                                        of RGB, RGBA, L, LA, P
"""
import sys

from PIL import Image


def alpha_ramp(image):
    ramp = Image.linear_gradient("L").resize(image.size)
    return ramp


def make(kind, source, out):
    parts = kind.split("-")
    mode = parts[0]
    image = Image.open(source).convert("RGB")
    if mode == "RGBA":
        image.putalpha(alpha_ramp(image))
    elif mode == "LA":
        image = image.convert("L")
        image.putalpha(alpha_ramp(image))
    elif mode == "P":
        image = image.convert("P", palette=Image.ADAPTIVE, colors=200)
    elif mode != "RGB":
        image = image.convert(mode)
    options = {}
    if "rle" in parts:
        options["compression"] = "tga_rle"
    if "topleft" in parts:
        options["orientation"] = 1
    image.save(out, **options)


def samples(path, channels, out):
    try:
        image = Image.open(path)
        image.load()
    except Exception as error:  # the peer's refusal is an answer too
        print(f"Pillow cannot decode {path}: {error}", file=sys.stderr)
        sys.exit(3)
    mode = {1: "L", 3: "RGB", 4: "RGBA"}[channels]
    with open(out, "wb") as f:
        f.write(image.convert(mode).tobytes())


if __name__ == "__main__":
    if sys.argv[1] == "--make":
        make(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        samples(sys.argv[1], int(sys.argv[2]), sys.argv[3])
