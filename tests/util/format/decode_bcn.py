"""Decodes one row of BCn blocks with Pillow: decode_bcn.py <n> <Pillow's format name> <mode> <width> <in> <out>"""
import sys
from pathlib import Path

from PIL import Image

n, name, mode, width, source, target = sys.argv[1:]
image = Image.frombytes(mode, (int(width), 4), Path(source).read_bytes(), "bcn", int(n), name)
Path(target).write_bytes(image.convert("RGBA").tobytes())
