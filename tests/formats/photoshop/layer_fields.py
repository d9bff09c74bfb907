"""Compares the layers `velumar info --json` lists with exiftool's reading
of the same files: rectangles, blend modes, opacities and (where exiftool
decodes them) names. Prints each difference; exits 1 when there is one."""
import json
import subprocess
import sys

velumar, files = sys.argv[1], sys.argv[2:]
ours = json.loads(subprocess.run([velumar, "info", "--json", *files], capture_output=True, check=True).stdout)["files"]
theirs = json.loads(subprocess.run(["exiftool", "-j", "-n", "-LayerRectangles", "-LayerNames", "-LayerUnicodeNames",
                                    "-LayerBlendModes", "-LayerOpacities", *files], capture_output=True, check=True).stdout)


def listed(record, key):
    value = record.get(key, [])
    return value if isinstance(value, list) else [value]


failures = 0
for mine, ref in zip(ours, theirs):
    layers = []
    for image in mine.get("images", [])[1:]:
        p = image.get("properties", {})
        if "blend-mode" not in p:
            continue
        left, top = (int(v) for v in p["position"].split(","))
        layers.append({"left": left, "top": top, "width": image["width"], "height": image["height"],
                       "blendMode": p["blend-mode"], "opacity": int(p["opacity"]), "name": p.get("layer-name", "")})
    rects = listed(ref, "LayerRectangles")
    if len(layers) != len(rects):
        print(f"{mine['file']}: {len(layers)} layers, exiftool {len(rects)}")
        failures += 1
        continue
    names = listed(ref, "LayerUnicodeNames") or listed(ref, "LayerNames")
    for i, layer in enumerate(layers):
        top, left, bottom, right = [(int(v) ^ 0x80000000) - 0x80000000 for v in str(rects[i]).split()]
        expected = {"left": left, "top": top, "width": right - left, "height": bottom - top,
                    "blendMode": listed(ref, "LayerBlendModes")[i],
                    "opacity": round(float(listed(ref, "LayerOpacities")[i]) * 255 / 100)}
        if names and "?" not in str(names[i]):
            expected["name"] = str(names[i])
        for key, value in expected.items():
            if layer[key] != value:
                print(f"{mine['file']} layer {i + 1} {key}: ours {layer[key]!r}, exiftool {value!r}")
                failures += 1
sys.exit(1 if failures else 0)
