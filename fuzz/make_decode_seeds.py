#!/usr/bin/python3
"""Writes the seed corpus of the decode harness (small pictures in every layout zriq
reads): /usr/bin/python3 fuzz/make_decode_seeds.py fuzz/corpus/decode (needs Pillow)."""
import io
import os
import struct
import sys

import numpy
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = numpy.random.default_rng(7)
rgb = Image.fromarray(rng.integers(0, 256, (13, 17, 3), dtype=numpy.uint8))


def save(name, img, fmt, **kw):
    b = io.BytesIO()
    img.save(b, fmt, **kw)
    open(os.path.join(out, name), "wb").write(b.getvalue())


exif = Image.Exif()
exif[0x0112] = 6
save("420.jpg", rgb, "JPEG", quality=90)
save("444.jpg", rgb, "JPEG", quality=90, subsampling=0)
save("422.jpg", rgb, "JPEG", quality=90, subsampling=1)
save("gray.jpg", rgb.convert("L"), "JPEG")
save("progressive.jpg", rgb, "JPEG", progressive=True)
save("exif6.jpg", rgb, "JPEG", exif=exif)
save("rgb.png", rgb, "PNG")
save("palette.png", rgb.quantize(16), "PNG", bits=4)
save("interlaced.png", rgb, "PNG", interlace=1)
save("gray16.png", Image.fromarray(numpy.asarray(rgb.convert("L")).astype(numpy.uint16) * 257),
     "PNG")
save("la.png", rgb.convert("LA"), "PNG")
save("raw.tif", rgb, "TIFF")
save("lzw.tif", rgb, "TIFF", compression="tiff_lzw")
save("deflate.tif", rgb.convert("L"), "TIFF", compression="tiff_deflate")
save("24.bmp", rgb, "BMP")
save("32.bmp", rgb.convert("RGBA"), "BMP")
save("8.bmp", rgb.quantize(200), "BMP")
save("1.bmp", rgb.convert("1"), "BMP")
save("p6.ppm", rgb, "PPM")
save("p5.pgm", rgb.convert("L"), "PPM")
# 16 bits per pixel with 5-6-5 bit fields, and a 16-bit PPM, by hand.
a = numpy.asarray(rgb).astype(numpy.uint32)
v = ((a[..., 0] >> 3) << 11) | ((a[..., 1] >> 2) << 5) | (a[..., 2] >> 3)
rows = b"".join(v[y].astype("<u2").tobytes() + b"\0\0" for y in range(12, -1, -1))
hdr = (b"BM" + struct.pack("<IHHI", 66 + len(rows), 0, 0, 66) +
       struct.pack("<IiiHHIIiiII", 40, 17, 13, 1, 16, 3, len(rows), 0, 0, 0, 0) +
       struct.pack("<III", 0xF800, 0x07E0, 0x001F))
open(os.path.join(out, "565.bmp"), "wb").write(hdr + rows)
open(os.path.join(out, "p6-16.ppm"), "wb").write(
    b"P6\n17 13\n65535\n" + (numpy.asarray(rgb).astype(">u2") * 257).tobytes())
