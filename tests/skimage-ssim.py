#!/usr/bin/python3
# The reference SSIM of each pair of binary PGM files given: one value a
# line, from scikit-image with its defaults for 8-bit data (a 7 x 7 uniform
# window, or the largest odd one a smaller picture holds; sample
# covariances; K1 0.01, K2 0.03) and a data range of 255.
import sys

import numpy
from skimage.metrics import structural_similarity


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    return numpy.frombuffer(fields[4], dtype=numpy.uint8, count=width * height).reshape(
        height, width)


for first, second in zip(sys.argv[1::2], sys.argv[2::2]):
    a, b = read_pgm(first), read_pgm(second)
    window = min(7, *a.shape)
    if window % 2 == 0:
        window -= 1
    print(repr(structural_similarity(a, b, win_size=window, data_range=255)))
