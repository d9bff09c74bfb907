#!/usr/bin/python3
"""Times velumar beside peer tools on the same files in the same run.

  bench/run.py [--runs N] [--callgrind] [--only SUBSTRING] [CORPUS]

Builds the corpus first (bench/make_corpus.py) when it is missing. For each
case: the median wall time of N runs of ours and of the peer, the ratio
ours/peer, output sizes, peak resident memory (GNU time), and with
--callgrind the instructions per pixel of ours (valgrind counts
instructions, which repeat exactly from run to run).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VELUMAR = os.environ.get("VELUMAR", os.path.join(ROOT, "build", "bin", "velumar"))
PYTHON = "/usr/bin/python3"  # Debian's, with Pillow

PHOTO_PIXELS = 4000 * 3000
PAGE_PIXELS = 2480 * 3508

# (name, ours, peer, pixels): commands with {in} and {out}; None for no peer.
# The page decodes to PAM (a byte per pixel, 8x tiffcp's bilevel output) and
# to PBM, the raw output of the same volume as tiffcp's.
DECODE = [
    ("decode uncompressed", "photo.tif", PHOTO_PIXELS, "pam"),
    ("decode LZW", "photo-lzw.tif", PHOTO_PIXELS, "pam"),
    ("decode LZW+predictor", "photo-lzw-predictor.tif", PHOTO_PIXELS, "pam"),
    ("decode PackBits", "photo-packbits.tif", PHOTO_PIXELS, "pam"),
    ("decode tiles 256", "photo-tiles.tif", PHOTO_PIXELS, "pam"),
    ("decode G3 1D", "page-g3-1d.tif", PAGE_PIXELS, "pam"),
    ("decode G3 2D", "page-g3-2d.tif", PAGE_PIXELS, "pam"),
    ("decode G4", "page-g4.tif", PAGE_PIXELS, "pam"),
    ("decode G3 1D to PBM", "page-g3-1d.tif", PAGE_PIXELS, "pbm"),
    ("decode G3 2D to PBM", "page-g3-2d.tif", PAGE_PIXELS, "pbm"),
    ("decode G4 to PBM", "page-g4.tif", PAGE_PIXELS, "pbm"),
]


def cases(corpus):
    out = []
    for name, source, pixels, raw in DECODE:
        out.append((name, [VELUMAR, "convert", "{in}", "{out}." + raw], ["tiffcp", "-c", "none", "{in}", "{out}.tif"],
                    os.path.join(corpus, source), pixels))
    photo = os.path.join(corpus, "photo.tif")
    pillow = ("from PIL import Image; import sys; Image.open(sys.argv[1]).save(sys.argv[2], compress_level=6)")
    out.append(("PNG export vs Pillow", [VELUMAR, "convert", "{in}", "{out}.png"], [PYTHON, "-c", pillow, "{in}", "{out}.png"],
                photo, PHOTO_PIXELS))
    out.append(("PNG export Up vs Pillow", [VELUMAR, "convert", "--filter", "up", "{in}", "{out}.png"],
                [PYTHON, "-c", pillow, "{in}", "{out}.png"], photo, PHOTO_PIXELS))
    out.append(("PNG export vs pnmtopng", [VELUMAR, "convert", "{in}", "{out}.png"],
                ["sh", "-c", "pnmtopng -compression 6 \"$0\" > \"$1\"", os.path.join(corpus, "photo.ppm"), "{out}.png"],
                photo, PHOTO_PIXELS))
    # FlashPix: the full resolution drawn, against olefile reading the same
    # tiles and Pillow decoding the JPEG ones.
    peer = [PYTHON, os.path.join(HERE, "fpx_peer.py"), "{in}", "{out}.ppm"]
    for name, source in (("FlashPix raw tiles", "photo.fpx"), ("FlashPix JPEG tiles", "photo-jpeg.fpx")):
        out.append((name, [VELUMAR, "convert", "{in}", "{out}.ppm"], peer, os.path.join(corpus, source), PHOTO_PIXELS))
    im = "convert-im6.q16"
    out.append(("PSD RLE decode vs ImageMagick", [VELUMAR, "convert", "{in}", "{out}.ppm"], [im, "{in}[0]", "{out}.ppm"],
                os.path.join(corpus, "photo-rle.psd"), PHOTO_PIXELS))
    out.append(("PSD export vs ImageMagick", [VELUMAR, "convert", "{in}", "{out}.psd"],
                [im, os.path.join(corpus, "photo.ppm"), "-compress", "RLE", "{out}.psd"], photo, PHOTO_PIXELS))
    # The other raster formats, decoding and encoding.
    pillow_decode = "from PIL import Image; import sys; Image.open(sys.argv[1]).save(sys.argv[2])"
    out.append(("TGA RLE decode vs Pillow", [VELUMAR, "convert", "{in}", "{out}.pam"],
                [PYTHON, "-c", pillow_decode, "{in}", "{out}.ppm"], os.path.join(corpus, "photo-rle.tga"), PHOTO_PIXELS))
    out.append(("SGI RLE decode vs sgitopnm", [VELUMAR, "convert", "{in}", "{out}.pam"],
                ["sh", "-c", "sgitopnm -quiet \"$0\" > \"$1\"", "{in}", "{out}.ppm"], os.path.join(corpus, "photo-rle.sgi"),
                PHOTO_PIXELS))
    pillow_tga = "from PIL import Image; import sys; Image.open(sys.argv[1]).save(sys.argv[2], compression='tga_rle')"
    out.append(("TGA export vs Pillow", [VELUMAR, "convert", "{in}", "{out}.tga"], [PYTHON, "-c", pillow_tga, "{in}", "{out}.tga"],
                photo, PHOTO_PIXELS))
    out.append(("SGI export vs ImageMagick", [VELUMAR, "convert", "{in}", "{out}.sgi"],
                ["convert-im6.q16", "{in}", "-compress", "RLE", "{out}.sgi"], photo, PHOTO_PIXELS))
    out.append(("BMP export vs ppmtobmp", [VELUMAR, "convert", "{in}", "{out}.bmp"],
                ["sh", "-c", "ppmtobmp -quiet \"$0\" > \"$1\"", os.path.join(corpus, "photo.ppm"), "{out}.bmp"], photo,
                PHOTO_PIXELS))
    # Photo CD Base (768 x 512) to PPM beside ImageMagick's and Pillow's readers.
    pcd = os.path.join(corpus, "photo.pcd")
    out.append(("Photo CD Base vs ImageMagick", [VELUMAR, "convert", "{in}", "{out}.ppm"],
                ["convert-im6.q16", "{in}[3]", "{out}.ppm"], pcd, 768 * 512))
    out.append(("Photo CD Base vs Pillow", [VELUMAR, "convert", "{in}", "{out}.ppm"],
                [PYTHON, "-c", "from PIL import Image; import sys; Image.open(sys.argv[1]).save(sys.argv[2])", "{in}", "{out}.ppm"],
                pcd, 768 * 512))
    out.append(("start-up (components)", [VELUMAR, "components"], None, None, None))
    return out


# Movie text: a descriptor file of N samples imported into a movie and the
# movie exported again, beside ffmpeg doing the same with an SRT file of the
# same cues; the time per sample shows whether the cost grows linearly.
TEXT_SAMPLES = [10_000, 100_000, 1_000_000]


def make_text_files(work, n):
    """A descriptor file and an SRT file of n cues of 0.1 s each."""
    descriptor, srt = os.path.join(work, f"text{n}.txt"), os.path.join(work, f"text{n}.srt")
    with open(descriptor, "w", newline="") as d, open(srt, "w", newline="") as s:
        d.write("{VLtext}{timeScale:600}\r\n[00:00:00.000]\r\n")
        for i in range(n):
            t0, t1 = i * 100, (i + 1) * 100  # milliseconds
            sec = t1 // 1000
            d.write(f"Sample number {i}\r\n[{sec // 3600:02}:{sec // 60 % 60:02}:{sec % 60:02}.{(t1 % 1000) * 600 // 1000:03}]\r\n")
            s.write(f"{i + 1}\n{t0 // 3600000:02}:{t0 // 60000 % 60:02}:{t0 // 1000 % 60:02},{t0 % 1000:03} --> "
                    f"{t1 // 3600000:02}:{t1 // 60000 % 60:02}:{t1 // 1000 % 60:02},{t1 % 1000:03}\nSample number {i}\n\n")
    return descriptor, srt


def text_cases(work):
    out = []
    for n in TEXT_SAMPLES:
        descriptor, srt = make_text_files(work, n)
        movie, peer_movie = os.path.join(work, f"ours{n}.mov"), os.path.join(work, f"peer{n}.mov")
        out.append((f"text import {n // 1000}k", [VELUMAR, "movie", "import", descriptor, movie],
                    ["ffmpeg", "-v", "error", "-y", "-i", srt, "-c:s", "mov_text", peer_movie], None, n))
        out.append((f"text export {n // 1000}k", [VELUMAR, "movie", "export", "--descriptors", movie, "{out}.txt"],
                    ["ffmpeg", "-v", "error", "-y", "-i", peer_movie, "{out}.srt"], None, n))
    return out


def expand(command, source, out):
    return [a.replace("{in}", source or "").replace("{out}", out) for a in command]


def once(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed(ours, peer, runs):
    """Median times of ours and the peer, run in turns so that a change in
    the machine's load reaches both alike. Short commands run until each has
    had a second (at most 300 runs), so that their medians settle."""
    t_ours, t_peer = [], []
    while len(t_ours) < runs or (sum(t_ours) < 1.0 and len(t_ours) < 300):
        t_ours.append(once(ours))
        if peer:
            t_peer.append(once(peer))
    return statistics.median(t_ours), (statistics.median(t_peer) if peer else None)


def peak_kb(command):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = [l for l in r.stderr.strip().splitlines() if l.strip().isdigit()]
    return int(lines[-1]) if lines else None


def instructions(command):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    return None


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("corpus", nargs="?", default=os.path.join(HERE, "corpus"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--callgrind", action="store_true")
    p.add_argument("--only", default="")
    args = p.parse_args()
    # make_corpus.py makes only what is missing.
    needed = ("page-g4.tif", "photo-rle.tga", "photo-rle.sgi", "photo-jpeg.fpx", "photo-rle.psd", "photo.pcd")
    if not all(os.path.exists(os.path.join(args.corpus, f)) for f in needed):
        subprocess.run([PYTHON, os.path.join(HERE, "make_corpus.py"), args.corpus], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="velumar-bench-")
    header = (f"{'case':26} {'ours ms':>9} {'peer ms':>9} {'ratio':>6} {'ours KB':>10} {'peer KB':>10} {'size':>6}"
              f" {'ours RSS':>9} {'peer RSS':>9}")
    if args.callgrind:
        header += f" {'Ir/pixel':>9}"
    print(header)
    try:
        wanted = [c for c in cases(args.corpus) if not args.only or args.only in c[0]]
        if not args.only or "text" in args.only:
            if not shutil.which("ffmpeg"):
                print("(ffmpeg is not installed: the text cases have no peer)")
            wanted += [c if shutil.which("ffmpeg") else c[:2] + (None,) + c[3:]
                       for c in text_cases(work) if not args.only or args.only in c[0]]
        for name, ours, peer, source, pixels in wanted:
            if name.startswith("text "):
                # One sample per "pixel": the last column is microseconds per sample.
                t_ours, t_peer = timed(expand(ours, source, os.path.join(work, "ours")),
                                       expand(peer, source, os.path.join(work, "peer")) if peer else None, 1)
                m_ours = peak_kb(expand(ours, source, os.path.join(work, "ours")))
                m_peer = peak_kb(expand(peer, source, os.path.join(work, "peer"))) if peer else None
                row = f"{name:26} {t_ours * 1000:9.1f} " + (f"{t_peer * 1000:9.1f} {t_ours / t_peer:6.2f}" if t_peer else f"{'-':>9} {'-':>6}")
                row += f" {'-':>10} {'-':>10} {'-':>6} {m_ours or 0:9} {m_peer or 0:9}   {t_ours * 1e6 / pixels:.2f} us/sample"
                print(row, flush=True)
                continue
            ours_out, peer_out = os.path.join(work, "ours"), os.path.join(work, "peer")
            ours_cmd, peer_cmd = expand(ours, source, ours_out), expand(peer, source, peer_out) if peer else None
            t_ours, t_peer = timed(ours_cmd, peer_cmd, args.runs)
            out_ext = ours_cmd[-1] if source else ""
            s_ours = size_of(out_ext) if source else None
            s_peer = size_of(peer_cmd[-1]) if peer_cmd else None
            m_ours, m_peer = peak_kb(ours_cmd), (peak_kb(peer_cmd) if peer_cmd else None)
            row = f"{name:26} {t_ours * 1000:9.1f} " + (f"{t_peer * 1000:9.1f} {t_ours / t_peer:6.2f}" if t_peer else f"{'-':>9} {'-':>6}")
            size_ratio = f"{s_ours / s_peer:6.3f}" if s_ours and s_peer else f"{'-':>6}"
            row += f" {(s_ours or 0) // 1024:10} {(s_peer or 0) // 1024:10} {size_ratio} {m_ours or 0:9} {m_peer or 0:9}"
            if args.callgrind:
                count = instructions(ours_cmd)
                row += f" {count / pixels:9.1f}" if count and pixels else f" {count or 0:9}"
            print(row, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
