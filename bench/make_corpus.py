#!/usr/bin/python3
"""Writes a deterministic corpus of photo-like JPEG files for the benchmarks.

usage: make_corpus.py DIR [COUNT] [WIDTH] [HEIGHT] [QUALITY]
"""
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter


def picture(index, w, h):
    # Fractal detail, smooth gradients and hard-edged shapes: the mix of flat areas, texture
    # and edges that camera pictures have, without any randomness.
    cx = -0.75 + 0.05 * index
    detail = Image.effect_mandelbrot((w, h), (cx - 1.6, -1.0, cx + 1.1, 1.0), 60 + 7 * index)
    gx = Image.linear_gradient("L").resize((w, h))
    gy = Image.linear_gradient("L").rotate(90).resize((w, h))
    radial = Image.radial_gradient("L").resize((w, h))
    r = ImageChops.add(detail, gx, scale=2.0)
    g = ImageChops.add(radial, gy, scale=2.0)
    b = ImageChops.blend(detail.filter(ImageFilter.GaussianBlur(3)), gy, 0.5)
    im = Image.merge("RGB", (r, g, b))
    d = ImageDraw.Draw(im)
    for k in range(12):
        x = (k * 977 + index * 131) % w
        y = (k * 613 + index * 71) % h
        d.ellipse((x, y, x + w // 9, y + h // 9), fill=((k * 40) % 256, (k * 90) % 256, (k * 20) % 256))
    return im


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 4000
    quality = int(sys.argv[5]) if len(sys.argv) > 5 else 92
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        path = os.path.join(out, "photo%02d.jpg" % i)
        if not os.path.exists(path):
            picture(i, w, h).save(path, quality=quality)


if __name__ == "__main__":
    main()
