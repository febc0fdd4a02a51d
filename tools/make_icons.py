#!/usr/bin/python3
"""Draws the Tovenmark mark and writes the start-screen logo and the icon set.

The outputs are committed; the build does not run this script. Run it from anywhere with
Debian's Python and Pillow (python3-pil) after changing the drawing:

    /usr/bin/python3 tools/make_icons.py

It writes ui/logo.png (144 x 144) and, in icons/, 32x32.png, 128x128.png, 128x128@2x.png,
icon.ico (16, 24, 32, 48, 64 and 256 px; the 16 px image is an uncompressed 32-bit bitmap,
the others are PNG) and icon.icns (PNG entries). The same input gives the same bytes.
"""

import io
import math
import struct
import sys
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parent.parent

BRAND = (255, 111, 97)
BRAND_DARK = (230, 90, 77)
MARK = (255, 255, 255)

MASTER = 2048  # every picture is a downscale of one drawing at this size
CORNER = 0.2222  # corner radius as a share of the side: 16 px at a 72 px display size


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def sparkle(center, radius, steps=240):
    """A four-pointed star with concave sides, as a polygon."""
    cx, cy = center
    points = []
    for i in range(steps):
        t = 2 * math.pi * i / steps
        c, s = math.cos(t), math.sin(t)
        x = math.copysign(abs(c) ** 2.6, c)
        y = math.copysign(abs(s) ** 2.6, s)
        points.append((cx + radius * x, cy + radius * y))
    return points


def draw_master():
    n = MASTER
    # Colour layer: a soft diagonal fall from the brand colour to brand dark over the whole
    # canvas, so that the downscaled edge pixels never blend towards black.
    g = 256
    colour = Image.new("RGB", (g, g))
    px = colour.load()
    for y in range(g):
        for x in range(g):
            t = (0.25 * x + 0.75 * y) / (g - 1)
            px[x, y] = lerp(BRAND, BRAND_DARK, max(0.0, t - 0.35) / 0.65)
    colour = colour.resize((n, n), Image.Resampling.BILINEAR)

    draw = ImageDraw.Draw(colour)
    u = n / 100  # drawing unit: one hundredth of the side
    bar = 12 * u
    # The "T": a crossbar and a stem with rounded ends, set a little low to leave room above
    # its right arm for the spark of the wand.
    draw.rounded_rectangle((24 * u, 38 * u, 76 * u, 38 * u + bar), radius=bar / 2, fill=MARK)
    draw.rounded_rectangle((44 * u, 38 * u, 56 * u, 80 * u), radius=bar / 2, fill=MARK)
    draw.polygon(sparkle((74 * u, 21 * u), 11 * u), fill=MARK)
    draw.polygon(sparkle((86.5 * u, 31 * u), 4.2 * u), fill=MARK)

    alpha = Image.new("L", (n, n), 0)
    ImageDraw.Draw(alpha).rounded_rectangle((0, 0, n - 1, n - 1), radius=CORNER * n, fill=255)
    return colour, alpha


def render(master, size):
    colour, alpha = master
    colour = colour.resize((size, size), Image.Resampling.LANCZOS)
    alpha = alpha.resize((size, size), Image.Resampling.LANCZOS)
    image = colour.convert("RGBA")
    image.putalpha(alpha)
    return image


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def bmp_icon_entry(image):
    """An ICO image entry as a 32-bit BITMAPINFOHEADER bitmap: BGRA rows bottom-up, then the
    1-bit AND mask (rows padded to 32 bits); the header's height counts both, so it is doubled."""
    w, h = image.size
    stride = (w + 31) // 32 * 4
    size_image = w * h * 4 + stride * h
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, size_image, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    for y in reversed(range(h)):
        row_mask = bytearray(stride)
        for x in range(w):
            r, g, b, a = image.getpixel((x, y))
            pixels += bytes((b, g, r, a))
            if a == 0:
                row_mask[x // 8] |= 0x80 >> (x % 8)
        mask += row_mask
    assert len(pixels) == w * h * 4
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(master, sizes):
    entries = []
    for index, size in enumerate(sizes):
        image = render(master, size)
        data = bmp_icon_entry(image) if index == 0 else png_bytes(image)
        entries.append((size, data))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    return bytes(out)


ICNS_TYPES = [  # (type, pixel size), PNG payloads
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
    (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
    (b"ic14", 512),
]


def icns_bytes(master):
    cache = {}
    body = bytearray()
    for kind, size in ICNS_TYPES:
        if size not in cache:
            cache[size] = png_bytes(render(master, size))
        data = cache[size]
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + bytes(body)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    print(f"{path.relative_to(ROOT)}: {len(data)} bytes")


def main():
    master = draw_master()
    write(ROOT / "ui" / "logo.png", png_bytes(render(master, 144)))
    icons = ROOT / "icons"
    write(icons / "32x32.png", png_bytes(render(master, 32)))
    write(icons / "128x128.png", png_bytes(render(master, 128)))
    write(icons / "128x128@2x.png", png_bytes(render(master, 256)))
    write(icons / "icon.ico", ico_bytes(master, [16, 24, 32, 48, 64, 256]))
    write(icons / "icon.icns", icns_bytes(master))
    return 0


if __name__ == "__main__":
    sys.exit(main())
