#!/usr/bin/python3
"""Makes the seed inputs of the fuzz targets whose formats have no fixtures of their own.

usage: /usr/bin/python3 tests/fuzz/seeds/make_seeds.py QUODRA_CLI

Small pictures (colour, 16-colour palette, grey, black and white, with alpha) are written
by quodra-cli in every format it writes; ICO, CUR and PNM, which it only reads, come from
Pillow and by hand. Most reader targets take their first byte as the reader options, so
each file is stored behind a 0 byte (default options). The GIF LZW target gets the image
data of a GIF frame behind its 4-byte header. The INI and language seeds are written by
hand and not touched here.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

# Targets that take the first byte as options, by the quodra-cli format they read.
OPTION_TARGETS = {
    "bmp": "bmp_fuzz",
    "gif": "gif_fuzz",
    "pcx": "pcx_fuzz",
    "dcx": "dcx_fuzz",
    "tga": "tga_fuzz",
    "psd": "psd_fuzz",
    "jp2": "j2k_fuzz",
    "j2k": "j2k_fuzz",
    "wbmp": "wbmp_fuzz",
}
COLOURS = ["24", "256", "16", "gray", "bw"]


def sources(folder):
    w, h = 12, 8
    rgb = Image.new("RGB", (w, h))
    px = rgb.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 21, y * 31, 255 - x * 10 - y * 5)
    rgba = rgb.convert("RGBA")
    rgba.putalpha(Image.linear_gradient("L").resize((w, h)))
    paths = {"rgb": os.path.join(folder, "rgb.png"), "rgba": os.path.join(folder, "rgba.png")}
    rgb.save(paths["rgb"])
    rgba.save(paths["rgba"])
    return rgb, rgba, paths


def write_seed(target, name, data, prefix=b"\0"):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(prefix + data)


def convert(cli, fmt, colour, source, out):
    os.makedirs(out, exist_ok=True)
    result = subprocess.run([cli, "-q", "-j", "1", "-f", fmt, "--color", colour, "-o", out, source],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return result.stdout.strip()


def lzw_seed(gif):
    """The first frame's LZW data behind the target's header (code size, w-1, h-1, flags)."""
    pos = 13
    flags = gif[10]
    if flags & 0x80:
        pos += 3 << ((flags & 7) + 1)
    while gif[pos] == 0x21:  # extensions
        pos += 2
        while gif[pos]:
            pos += gif[pos] + 1
        pos += 1
    assert gif[pos] == 0x2C
    w, h = struct.unpack_from("<HH", gif, pos + 5)
    iflags = gif[pos + 9]
    pos += 10
    if iflags & 0x80:
        pos += 3 << ((iflags & 7) + 1)
    code_size = gif[pos]
    pos += 1
    data = b""
    while gif[pos]:
        data += gif[pos + 1:pos + 1 + gif[pos]]
        pos += gif[pos] + 1
    return bytes([code_size, (w - 1) % 64, (h - 1) % 64, 1 if iflags & 0x40 else 0]) + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cli = sys.argv[1]
    for target in set(OPTION_TARGETS.values()) | {"ico_fuzz", "pnm_fuzz", "lzw_gif_fuzz"}:
        shutil.rmtree(os.path.join(HERE, target), ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        rgb, rgba, paths = sources(tmp)
        for fmt, target in OPTION_TARGETS.items():
            for colour in COLOURS if fmt != "wbmp" else ["bw"]:
                out = convert(cli, fmt, colour, paths["rgb"], os.path.join(tmp, fmt + colour))
                if out:
                    with open(out, "rb") as f:
                        data = f.read()
                    write_seed(target, "%s_%s.%s" % (fmt, colour, fmt), data)
                    if fmt == "gif":
                        write_seed("lzw_gif_fuzz", "gif_%s.lzw" % colour, lzw_seed(data), b"")
        for fmt in ("tga", "psd"):
            out = convert(cli, fmt, "24", paths["rgba"], os.path.join(tmp, fmt + "alpha"))
            if out:
                with open(out, "rb") as f:
                    write_seed(OPTION_TARGETS[fmt], "%s_alpha.%s" % (fmt, fmt), f.read())

        ico = os.path.join(tmp, "icon.ico")
        rgba.resize((16, 16)).save(ico, sizes=[(16, 16)], bitmap_format="bmp")
        with open(ico, "rb") as f:
            data = f.read()
        write_seed("ico_fuzz", "bmp_16.ico", data)
        write_seed("ico_fuzz", "bmp_16.cur", data[:2] + b"\2\0" + data[4:])
        rgba.resize((16, 16)).save(ico, sizes=[(16, 16)])
        with open(ico, "rb") as f:
            write_seed("ico_fuzz", "png_16.ico", f.read())

        for mode, ext in (("1", "pbm"), ("L", "pgm"), ("RGB", "ppm")):
            pnm = os.path.join(tmp, "p." + ext)
            rgb.convert(mode).save(pnm)
            with open(pnm, "rb") as f:
                write_seed("pnm_fuzz", "raw." + ext, f.read())
        write_seed("pnm_fuzz", "plain.pbm", b"P1\n# plain\n4 2\n0 1 1 0\n1 0 0 1\n")
        write_seed("pnm_fuzz", "plain.pgm", b"P2\n3 2\n65535\n0 32768 65535\n1 2 3\n")
        write_seed("pnm_fuzz", "plain.ppm", b"P3\n2 1 255\n255 0 0 0 0 255\n")


if __name__ == "__main__":
    main()
