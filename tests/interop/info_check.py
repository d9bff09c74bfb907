"""Checks `velumar info --json` against tiffinfo.

  info_check.py VELUMAR FILE...

The document must parse, carry its schema version and one object per file
(an "error" member for files that failed). For each TIFF that both tools
read, the width, height, bits per sample, samples per pixel, resolution and
page count must be tiffinfo's. Prints one line per disagreement; exit 1 if
there is any.
"""
import json
import re
import subprocess
import sys


def tiffinfo(path):
    run = subprocess.run(["tiffinfo", path], capture_output=True, text=True, errors="replace")
    if run.returncode != 0 or "Error" in run.stderr:
        return []  # a file tiffinfo itself stumbles on proves nothing
    # The main chain's directories; EXIF and other sub-directories that
    # tiffinfo prints after a "--- ... directory" line are not pages.
    text = re.sub(r"^---.*\n(TIFF Directory at offset.*)$", "", run.stdout, flags=re.M)
    pages = []
    for block in re.split(r"^TIFF Directory at offset.*$", text, flags=re.M)[1:]:
        page = {}
        m = re.search(r"Image Width: (\d+) Image Length: (\d+)", block)
        if m:
            page["width"], page["height"] = int(m.group(1)), int(m.group(2))
        m = re.search(r"Bits/Sample: (\d+)", block)
        page["bits"] = m.group(1) if m else "1"
        m = re.search(r"Samples/Pixel: (\d+)", block)
        page["spp"] = m.group(1) if m else "1"
        m = re.search(r"Resolution: ([\d.]+), ([\d.]+)", block)
        if m:
            page["resolution"] = (float(m.group(1)), float(m.group(2)))
        pages.append(page)
    return pages


def main():
    velumar, files = sys.argv[1], sys.argv[2:]
    run = subprocess.run([velumar, "info", "--json"] + files, capture_output=True)
    problems = []
    try:
        document = json.loads(run.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        print("invalid JSON:", e)
        return 1
    if document.get("schema") != 1:
        problems.append("no schema version")
    entries = document.get("files", [])
    if [e.get("file") for e in entries] != files:
        problems.append("not one object per file, in order")
    compared = 0
    for entry in entries:
        path = entry.get("file", "")
        if "error" in entry:
            continue
        if not re.search(r"\.tiff?$", path, re.I):
            continue
        pages = tiffinfo(path)
        if not pages:
            continue
        if entry["imageCount"] != len(pages):
            problems.append(f"{path}: {entry['imageCount']} images, tiffinfo {len(pages)}")
        for image in entry["images"]:
            if "error" in image or image["index"] > len(pages):
                continue
            page, props = pages[image["index"] - 1], image["properties"]
            ours = {"width": image["width"], "height": image["height"], "bits": props.get("bits-per-sample"),
                    "spp": props.get("samples-per-pixel")}
            for key in ("width", "height", "bits", "spp"):
                if key in page and str(ours[key]) != str(page[key]):
                    problems.append(f"{path}[{image['index']}]: {key} {ours[key]}, tiffinfo {page[key]}")
            if "resolution" in page and "resolution" in props:
                x, y = (float(v) for v in props["resolution"].split(" x "))
                if abs(x - page["resolution"][0]) > 0.01 or abs(y - page["resolution"][1]) > 0.01:
                    problems.append(f"{path}[{image['index']}]: resolution {props['resolution']}, tiffinfo {page['resolution']}")
            compared += 1
    for p in problems:
        print(p)
    print(f"{len(entries)} files, {compared} images compared with tiffinfo")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
