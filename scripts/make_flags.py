#!/usr/bin/python3
"""Draws the language flags: 18 x 13 BMP pictures, magenta (FF00FF) where transparent.

usage: scripts/make_flags.py [FOLDER]     (default: i18n/Languages)
"""
import os
import sys

from PIL import Image, ImageDraw

W, H = 18, 13
MAGENTA = (255, 0, 255)


def rounded(im):
    # Magenta corners make the flag's corners round on any background.
    for x, y in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)):
        im.putpixel((x, y), MAGENTA)
    return im


def chinese():
    im = Image.new("RGB", (W, H), (222, 41, 16))
    d = ImageDraw.Draw(im)
    yellow = (255, 222, 0)
    # The large star as a five-pointed pixel shape, the four small ones as dots.
    for x, y in ((3, 1), (1, 2), (2, 2), (3, 2), (4, 2), (5, 2), (2, 3), (3, 3), (4, 3), (2, 4), (4, 4)):
        im.putpixel((x, y), yellow)
    for x, y in ((7, 1), (8, 3), (8, 5), (7, 7)):
        im.putpixel((x, y), yellow)
    return rounded(im)


def english():
    im = Image.new("RGB", (W, H), (1, 33, 105))
    d = ImageDraw.Draw(im)
    white, red = (255, 255, 255), (200, 16, 46)
    d.line((0, 0, W - 1, H - 1), fill=white, width=3)
    d.line((0, H - 1, W - 1, 0), fill=white, width=3)
    d.line((0, 0, W - 1, H - 1), fill=red, width=1)
    d.line((0, H - 1, W - 1, 0), fill=red, width=1)
    d.rectangle((0, 4, W - 1, 8), fill=white)
    d.rectangle((7, 0, 10, H - 1), fill=white)
    d.rectangle((0, 5, W - 1, 7), fill=red)
    d.rectangle((8, 0, 9, H - 1), fill=red)
    return rounded(im)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "i18n", "Languages")
    os.makedirs(folder, exist_ok=True)
    for name, draw in (("Chinese", chinese), ("English", english)):
        draw().save(os.path.join(folder, name + ".bmp"))


if __name__ == "__main__":
    main()
