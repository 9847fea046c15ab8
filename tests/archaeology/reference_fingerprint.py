#!/usr/bin/python3
"""An independent reference computation of the image fingerprint, written from its definition
and not from the C++ code, so that the two can be compared bit for bit.

Input: files of decoded pixels, each made of a first line "KVRAW1", a second line
"{width} {height} {channels} {bits}" and then the samples, interleaved per pixel, rows top to
bottom, one byte each (8 bits) or two bytes little-endian each (16 bits).

Output: one JSON object per input file, one per line:
  {"file": name, "fingerprint": {...}, "resized": {"128x128": sha256, "32x32": ..., "9x8": ...}}
where each "resized" entry is the SHA-256 of the triangle resize's samples, written the same way
as the input samples.

32-bit float arithmetic is carried out in Python doubles and rounded to single precision after
every operation, which gives the correctly rounded single-precision result of each +, -, *, /.
"""

import hashlib
import json
import math
import struct
import sys

_F32 = struct.Struct("<f")


def f32(x):
    return _F32.unpack(_F32.pack(x))[0]


def round_half_away(y):
    a = abs(y)
    r = math.floor(a)
    if a - r >= 0.5:
        r += 1
    return math.copysign(r, y)


def round_to(x, decimals):
    scale = 10.0 ** decimals
    return round_half_away(x * scale) / scale


class Image:
    def __init__(self, width, height, channels, bits, samples):
        self.width = width
        self.height = height
        self.channels = channels
        self.bits = bits
        self.samples = samples  # flat list of ints

    def sample_bytes(self):
        if self.bits == 8:
            return bytes(self.samples)
        return struct.pack("<%dH" % len(self.samples), *self.samples)


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    first = data.index(b"\n")
    second = data.index(b"\n", first + 1)
    if data[:first] != b"KVRAW1":
        raise ValueError("not a KVRAW1 file: " + path)
    width, height, channels, bits = (int(v) for v in data[first + 1:second].split())
    body = data[second + 1:]
    count = width * height * channels
    if bits == 8:
        samples = list(body[:count])
    else:
        samples = list(struct.unpack("<%dH" % count, body[:count * 2]))
    return Image(width, height, channels, bits, samples)


# ---- step 1: the triangle filter -----------------------------------------------------------

def filter_windows(n, out):
    """For each output position: (first input position, normalised float32 weights)."""
    ratio = f32(f32(float(n)) / f32(float(out)))
    support = max(ratio, 1.0)
    windows = []
    for o in range(out):
        centre = f32(f32(float(o) + 0.5) * ratio)
        left = math.floor(f32(centre - support))
        left = min(max(left, 0), n - 1)
        right = math.ceil(f32(centre + support))
        right = min(max(right, left + 1), n)
        middle = f32(centre - 0.5)
        weights = []
        for i in range(left, right):
            t = f32(f32(float(i) - middle) / support)
            weights.append(max(0.0, f32(1.0 - abs(t))))
        total = 0.0
        for w in weights:
            total = f32(total + w)
        weights = [f32(w / total) if total > 0.0 else 0.0 for w in weights]
        windows.append((left, weights))
    return windows


def resize(image, width, height):
    if image.width == width and image.height == height:
        return Image(width, height, image.channels, image.bits, list(image.samples))
    ch = image.channels
    if width == 0 or height == 0 or image.width == 0 or image.height == 0:
        return Image(width, height, ch, image.bits, [0] * (width * height * ch))
    top = 255.0 if image.bits == 8 else 65535.0
    row_len = image.width * ch
    src = image.samples

    # Vertical: rows to `height` rows of floats.
    mid = []
    for first, weights in filter_windows(image.height, height):
        row = [0.0] * row_len
        for k, w in enumerate(weights):
            base = (first + k) * row_len
            for s in range(row_len):
                row[s] = f32(row[s] + f32(float(src[base + s]) * w))
        mid.append(row)

    # Horizontal: columns to `width` columns, clamped, rounded.
    out = []
    windows = filter_windows(image.width, width)
    for row in mid:
        for first, weights in windows:
            for c in range(ch):
                acc = 0.0
                for k, w in enumerate(weights):
                    acc = f32(acc + f32(row[(first + k) * ch + c] * w))
                out.append(int(round_half_away(min(max(acc, 0.0), top))))
    return Image(width, height, ch, image.bits, out)


# ---- conversions -------------------------------------------------------------------------------

def to8(v, bits):
    return v if bits == 8 else (v * 255 + 32767) // 65535


def rgba_pixels(image):
    ch, bits, s = image.channels, image.bits, image.samples
    pixels = []
    for i in range(image.width * image.height):
        p = [to8(v, bits) for v in s[i * ch:(i + 1) * ch]]
        if ch == 1:
            pixels.append((p[0], p[0], p[0], 255))
        elif ch == 2:
            pixels.append((p[0], p[0], p[0], p[1]))
        elif ch == 3:
            pixels.append((p[0], p[1], p[2], 255))
        else:
            pixels.append((p[0], p[1], p[2], p[3]))
    return pixels


def luma_levels(image):
    levels = []
    for r, g, b, _ in rgba_pixels(image):
        if image.channels <= 2:
            levels.append(r)
            continue
        level = round_half_away(255.0 * (0.2126 * r / 255.0 + 0.7152 * g / 255.0 + 0.0722 * b / 255.0))
        levels.append(int(min(max(level, 0.0), 255.0)))
    return levels


def composite(v, a):
    return (v * a + 128 * (255 - a)) // 255


def hash_text(bits):
    value = 0
    for i, bit in enumerate(bits):
        if bit:
            value |= 1 << i
    return "%016x" % value


# ---- the fingerprint ----------------------------------------------------------------------------

def fingerprint(image):
    side = 128
    n = side * side
    working = resize(image, side, side)
    pixels = rgba_pixels(working)
    grey = []
    for r, g, b, a in pixels:
        cr, cg, cb = composite(r, a), composite(g, a), composite(b, a)
        grey.append((299 * cr + 587 * cg + 114 * cb) // 1000)

    # Colour and alpha statistics; the colour histogram.
    spread = 0
    translucent = 0
    transparent = 0
    counters = [0] * 96
    for r, g, b, a in pixels:
        c = (composite(r, a), composite(g, a), composite(b, a))
        spread += max(c) - min(c)
        translucent += 1 if a != 255 else 0
        transparent += 1 if a == 0 else 0
        for k, v in enumerate((r, g, b)):
            counters[32 * k + min(31, (v * a + 128 * (255 - a)) // 2040)] += 1

    # Edges.
    def p(x, y):
        return float(grey[min(max(y, 0), side - 1) * side + min(max(x, 0), side - 1)])

    bins = [0.0] * 8
    total = 0.0
    edge_pixels = 0
    for y in range(side):
        for x in range(side):
            gx = p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1) - p(x - 1, y - 1) - 2 * p(x - 1, y) - p(x - 1, y + 1)
            gy = p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1) - p(x - 1, y - 1) - 2 * p(x, y - 1) - p(x + 1, y - 1)
            m = math.sqrt(gx * gx + gy * gy)
            if m >= 24:
                theta = math.atan2(abs(gy) if gy == 0 else gy, gx)
                if theta < 0:
                    theta += math.pi
                b = min(7, math.floor(theta / math.pi * 8))
                bins[b] += m
                total += m
                edge_pixels += 1
    edge_histogram = [round_to(v / total, 5) for v in bins] if edge_pixels else [0.0] * 8

    # Average hash over the grey plane at 8 x 8.
    small = resize(Image(side, side, 1, 8, grey), 8, 8).samples
    mean = sum(small) / 64.0
    ahash = hash_text([level > mean for level in small])

    # Perceptual hash over the input at 32 x 32.
    levels = luma_levels(resize(image, 32, 32))
    M = [[float(levels[y * 32 + x]) for x in range(32)] for y in range(32)]
    C = [[math.cos(float((2 * x + 1) * u) * math.pi * (1.0 / 64.0)) for x in range(32)] for u in range(32)]
    T = [[0.0] * 32 for _ in range(32)]
    for i in range(32):
        for j in range(32):
            acc = 0.0
            for k in range(32):
                acc += M[i][k] * C[j][k]
            T[i][j] = acc
    D = [[0.0] * 32 for _ in range(32)]
    for k in range(32):
        for j in range(32):
            acc = 0.0
            for m in range(32):
                acc += T[m][j] * C[k][m]
            D[k][j] = acc
    low = [D[v][u] for v in range(8) for u in range(8) if (v, u) != (0, 0)]
    median = sorted(low)[31]
    phash = hash_text([c > median for c in low] + [False])

    # Difference hash over the input at 9 x 8.
    dlevels = luma_levels(resize(image, 9, 8))
    dbits = []
    for r in range(8):
        for k in range(8):
            dbits.append(dlevels[r * 9 + k] > dlevels[r * 9 + k + 1])
    dhash = hash_text(dbits)

    return {
        "width": image.width,
        "height": image.height,
        "aspect_ratio": 0.0 if image.height == 0 else round_to(image.width / image.height, 3),
        "ahash": ahash,
        "dhash": dhash,
        "phash": phash,
        "colour_histogram": [round_to(c / n, 5) for c in counters],
        "edge_histogram": edge_histogram,
        "edge_density": round_to(edge_pixels / n, 5),
        "has_alpha_channel": image.channels in (2, 4),
        "transparent_fraction": round_to(translucent / n, 5),
        "fully_transparent_fraction": round_to(transparent / n, 5),
        "chroma_spread": round_to(spread / n, 3),
        "mean_luminance": round_to(sum(grey) / n, 3),
    }


def main(paths):
    for path in paths:
        image = read_raw(path)
        resized = {}
        for w, h in ((128, 128), (32, 32), (9, 8)):
            resized["%dx%d" % (w, h)] = hashlib.sha256(resize(image, w, h).sample_bytes()).hexdigest()
        line = {"file": path.rsplit("/", 1)[-1], "fingerprint": fingerprint(image), "resized": resized}
        print(json.dumps(line, separators=(",", ":")), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
