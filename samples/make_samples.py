#!/usr/bin/python3
"""Makes the small sample pictures in this folder (run from anywhere)."""
import math
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def landscape(w, h):
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            sky = y < h * 0.6
            if sky:
                t = y / (h * 0.6)
                px[x, y] = (int(40 + 200 * t), int(90 + 100 * t), int(200 - 60 * t))
            else:
                t = (y - h * 0.6) / (h * 0.4)
                wave = int(20 * math.sin(x / 9.0))
                px[x, y] = (int(30 + 40 * t), int(120 + wave - 50 * t), int(40 + 20 * t))
    d = ImageDraw.Draw(im)
    d.ellipse((w * 0.65, h * 0.12, w * 0.8, h * 0.12 + w * 0.15), fill=(255, 220, 90))
    d.polygon([(0, h * 0.6), (w * 0.3, h * 0.3), (w * 0.55, h * 0.6)], fill=(90, 90, 110))
    return im


def main():
    im = landscape(320, 200)
    im.save(os.path.join(HERE, "landscape.bmp"))
    im.quantize(64).save(os.path.join(HERE, "landscape-64.bmp"))
    grey = im.convert("L")
    grey.convert("1").save(os.path.join(HERE, "landscape-bw.bmp"))
    badge = Image.new("RGBA", (96, 96), (0, 0, 0, 0))
    d = ImageDraw.Draw(badge)
    d.ellipse((4, 4, 92, 92), fill=(200, 40, 40, 255))
    d.ellipse((24, 24, 72, 72), fill=(255, 255, 255, 160))
    badge.save(os.path.join(HERE, "badge-alpha.bmp"))


if __name__ == "__main__":
    main()
