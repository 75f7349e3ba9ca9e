#!/usr/bin/python3
"""How close a saved picture is to the one it was made from.

picture_quality.py REFERENCE TEST [TEST...]: for each TEST (any file PIL
reads, same size as REFERENCE) prints, tab-separated, the PSNR of the RGB
samples, the PSNR after a Gaussian blur of sigma 1.5 on both (what a
dithered picture looks like from a step back) and the SSIM of the
luminance (Gaussian window, sigma 1.5, the usual constants).
"""
import sys

import numpy as np
from PIL import Image


def gaussian_blur(plane, sigma=1.5):
    radius = int(3 * sigma + 0.5)
    x = np.arange(-radius, radius + 1)
    kernel = np.exp(-(x * x) / (2 * sigma * sigma))
    kernel /= kernel.sum()
    out = plane
    for axis in (0, 1):
        padded = np.pad(out, [(radius, radius) if a == axis else (0, 0) for a in range(out.ndim)], mode="reflect")
        acc = np.zeros_like(out)
        for i, k in enumerate(kernel):
            index = [slice(None)] * out.ndim
            index[axis] = slice(i, i + out.shape[axis])
            acc += k * padded[tuple(index)]
        out = acc
    return out


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def luminance(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def ssim(a, b):
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mu_a, mu_b = gaussian_blur(a), gaussian_blur(b)
    var_a = gaussian_blur(a * a) - mu_a ** 2
    var_b = gaussian_blur(b * b) - mu_b ** 2
    cov = gaussian_blur(a * b) - mu_a * mu_b
    value = ((2 * mu_a * mu_b + c1) * (2 * cov + c2)) / ((mu_a ** 2 + mu_b ** 2 + c1) * (var_a + var_b + c2))
    return float(value.mean())


def load(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)


def main():
    reference = load(sys.argv[1])
    blurred = np.stack([gaussian_blur(reference[..., c]) for c in range(3)], axis=-1)
    grey = luminance(reference)
    for path in sys.argv[2:]:
        test = load(path)
        test_blurred = np.stack([gaussian_blur(test[..., c]) for c in range(3)], axis=-1)
        print(f"{psnr(reference, test):.2f}\t{psnr(blurred, test_blurred):.2f}\t{ssim(grey, luminance(test)):.4f}")


if __name__ == "__main__":
    main()
