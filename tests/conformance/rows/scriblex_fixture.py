#!/usr/bin/python3
"""A paint file built from the format's definition, and the pixels it holds.

  scriblex_fixture.py IN.ppm OUT EXPECTED.pgm

OUT: a 512-byte header of arbitrary bytes (never read), then 720 rows of 576
one-bit pixels (72 bytes, leftmost pixel in the high bit, 1 = black), each
row PackBits-coded on its own: control n in 0..127 takes n + 1 literal
bytes, -127..-1 repeats the next byte 1 - n times. Rows take turns between
one literal packet, a run of one byte, and literals and runs of varied
lengths, so that each kind of packet is read. The picture is IN thresholded
and repeated over the page, with white and black bands.
EXPECTED: the page as a PGM, black 0 and white 255.
"""
import sys

W, H, ROW = 576, 720, 72


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1:at + 1 + w * h * 3]


def literal(chunk):
    return bytes([len(chunk) - 1]) + chunk


def run(byte, count):
    return bytes([(1 - count) & 0xFF, byte])


def code(row, y):
    if y % 3 == 0:
        return literal(row)
    if len(set(row)) == 1:
        return run(row[0], ROW)
    out, at, step = b"", 0, 1 + y % 7
    while at < ROW:
        end = min(ROW, at + step)
        chunk = row[at:end]
        out += run(chunk[0], len(chunk)) if len(set(chunk)) == 1 and len(chunk) > 1 else literal(chunk)
        at = end
        step = step % 11 + 2
    return out


def main():
    w, h, rgb = read_ppm(sys.argv[1])
    page = []
    for y in range(H):
        if 300 <= y < 340 or 600 <= y < 610:
            bits = [y >= 600] * W
        else:
            bits = []
            for x in range(W):
                p = ((y % h) * w + x % w) * 3
                bits.append(sum(rgb[p:p + 3]) < 3 * 128)
        page.append(bits)
    out = bytes((i * 37) & 0xFF for i in range(512))
    for y, bits in enumerate(page):
        row = bytes(sum(bits[x * 8 + b] << (7 - b) for b in range(8)) for x in range(ROW))
        out += code(row, y)
    open(sys.argv[2], "wb").write(out)
    grey = bytes(0 if b else 255 for bits in page for b in bits)
    open(sys.argv[3], "wb").write(b"P5\n%d %d\n255\n" % (W, H) + grey)


if __name__ == "__main__":
    main()
