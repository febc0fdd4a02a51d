#!/usr/bin/python3
"""Reads a compiled resource file (.res) of the Windows executable and checks what it holds:

- the version record: fixed file and product version <version>.0, the strings ProductName and
  FileDescription "Tovenmark", ProductVersion and FileVersion <version>, CompanyName and
  LegalCopyright naming the publisher;
- the application icon: one icon group of six 32-bit images, 16, 24, 32, 48, 64 and 256 px,
  each image present and of the size and depth its group entry says;
- the application manifest (RT_MANIFEST 1): one dependency, on the common controls 6.0.0.0, and
  the per-monitor DPI awareness (PerMonitorV2, falling back to PerMonitor), nothing else.

    check_resources.py RESOURCES.res VERSION

Prints one line per finding and exits 1 when anything is wrong.
"""

import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PRODUCT = "Tovenmark"
PUBLISHER = "Tovenmark"
ICON_SIZES = [16, 24, 32, 48, 64, 256]

problems = []


def problem(text):
    problems.append(text)
    print(f"FAIL: {text}")


def read_id(data, offset):
    """A resource type or name: an ordinal (0xFFFF, number) or a NUL-terminated UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        (number,) = struct.unpack_from("<H", data, offset + 2)
        return number, offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def read_res(data):
    """The entries of a .res file as {(type, name): bytes}."""
    entries = {}
    offset = 0
    while offset + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, offset)
        kind, pos = read_id(data, offset + 8)
        name, pos = read_id(data, pos)
        body = offset + header_size
        if data_size or kind != 0:
            if (kind, name) in entries:
                problem(f"resource {kind}/{name} appears twice")
            entries[(kind, name)] = data[body:body + data_size]
        offset = (body + data_size + 3) & ~3
    return entries


def version_nodes(data, offset=0):
    """The VS_VERSIONINFO tree: (key, value bytes, text flag, children) from offset."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if is_text else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child = version_nodes(data, pos)
        children.append(child)
        pos = (pos + struct.unpack_from("<H", data, pos)[0] + 3) & ~3
    return key, value, is_text, children


def check_version(entries, version):
    record = entries.get((RT_VERSION, 1))
    if record is None:
        problem("no version record (VERSIONINFO 1)")
        return
    key, fixed, _, children = version_nodes(record)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        problem("the version record does not start with VS_VERSION_INFO and its fixed part")
        return
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        problem("the fixed version part has the wrong signature")
    numbers = [int(part) for part in version.split(".")] + [0]
    expected_ms, expected_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    for name, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        if (ms, ls) != (expected_ms, expected_ls):
            got = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            problem(f"fixed {name} version is {got}, not {version}.0")
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for string_key, value, _, _ in table[3]:
                    strings[string_key] = value.decode("utf-16-le").rstrip("\0")
    expected = {
        "ProductName": PRODUCT,
        "FileDescription": PRODUCT,
        "ProductVersion": version,
        "FileVersion": version,
        "CompanyName": PUBLISHER,
    }
    for string_key, value in expected.items():
        if strings.get(string_key) != value:
            problem(f"version string {string_key} is {strings.get(string_key)!r}, not {value!r}")
    if PUBLISHER not in strings.get("LegalCopyright", ""):
        problem(f"LegalCopyright {strings.get('LegalCopyright')!r} does not name {PUBLISHER}")
    fixed_text = f"{file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}"
    print(f"version record: {fixed_text}, " + ", ".join(f"{k}={v!r}" for k, v in sorted(strings.items())))


def image_size_and_depth(image):
    """(width, height, bits per pixel) of an icon image: PNG or a BITMAPINFOHEADER bitmap."""
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, bit_depth, colour_type = struct.unpack_from(">IIBB", image, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type, 0)
        return width, height, bit_depth * channels
    header_size, width, height, _, bit_count = struct.unpack_from("<IiiHH", image)
    if header_size != 40:
        return None
    return width, height // 2, bit_count  # the height counts the AND mask too


def check_icon(entries):
    groups = sorted((name, data) for (kind, name), data in entries.items() if kind == RT_GROUP_ICON)
    if len(groups) != 1:
        problem(f"{len(groups)} icon groups, not one")
        if not groups:
            return
    _, group = groups[0]
    _, kind, count = struct.unpack_from("<HHH", group)
    sizes = []
    for index in range(count):
        width, height, _, _, _, bit_count, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        width, height = width or 256, height or 256
        sizes.append(width)
        if width != height or bit_count != 32:
            problem(f"icon entry {index} is {width}x{height} at {bit_count} bpp, not square at 32 bpp")
        image = entries.get((RT_ICON, image_id))
        if image is None:
            problem(f"icon entry {index} names image {image_id}, which is missing")
            continue
        actual = image_size_and_depth(image)
        if actual != (width, height, 32):
            problem(f"icon image {image_id} is {actual}, its group entry says {(width, height, 32)}")
    if kind != 1 or sorted(sizes) != ICON_SIZES:
        problem(f"the icon group holds sizes {sorted(sizes)}, not {ICON_SIZES}")
    print(f"icon group: {count} images, {sorted(sizes)} px, 32 bpp")


def check_manifest(entries):
    manifest = entries.get((RT_MANIFEST, 1))
    if manifest is None:
        problem("no application manifest (RT_MANIFEST 1)")
        return
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    asm3 = "{urn:schemas-microsoft-com:asm.v3}"
    settings_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
    settings_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
    root = ET.fromstring(manifest)
    declared = [element.tag for element in root.iter()]
    expected_tags = [f"{ns}assembly", f"{ns}dependency", f"{ns}dependentAssembly", f"{ns}assemblyIdentity",
                     f"{asm3}application", f"{asm3}windowsSettings", f"{settings_2005}dpiAware",
                     f"{settings_2016}dpiAwareness"]
    if declared != expected_tags:
        problem(f"the manifest declares {declared}, not only the one dependency and the DPI awareness")
    identity = root.find(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    expected = {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "processorArchitecture": "*",
        "publicKeyToken": "6595b64144ccf1df",
        "language": "*",
    }
    if identity is None or dict(identity.attrib) != expected:
        problem(f"the manifest's dependency is {None if identity is None else identity.attrib}")
    else:
        print("manifest: one dependency, Microsoft.Windows.Common-Controls 6.0.0.0")
    settings = f"{asm3}application/{asm3}windowsSettings/"
    aware = root.find(f"{settings}{settings_2005}dpiAware")
    awareness = root.find(f"{settings}{settings_2016}dpiAwareness")
    if aware is None or (aware.text or "").strip() != "true/pm" or awareness is None or \
            (awareness.text or "").strip() != "PerMonitorV2, PerMonitor":
        problem("the manifest doesn't ask for per-monitor DPI awareness (dpiAware true/pm, dpiAwareness PerMonitorV2, PerMonitor)")
    else:
        print("manifest: per-monitor DPI awareness (PerMonitorV2, PerMonitor)")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        entries = read_res(f.read())
    check_version(entries, sys.argv[2])
    check_icon(entries)
    check_manifest(entries)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
