"""Reads an image file with readers independent of quarl and prints what it holds.

Usage: read_image.py FILE

For every stored image (frame) two lines are printed:
    <sample type> <height> <width> <channels> <key=value>...
    <samples, row by row, top row first, space separated>
Sample types are uint8, uint16, float16 and float32; channels are 1 (grey), 2, 3 (RGB) or
4 (RGBA). Palette images are mapped through their palette (grey palettes give one channel).

TIFF, TGA and 8-bit PNG/APNG are read with Pillow. TIFF layouts that Pillow would narrow (16-bit
or float colour) are read from libtiff's decoded strips (tiffinfo -d). 16-bit PNGs, which Pillow
narrows to 8 bits, and OpenEXR files (which Pillow cannot read) are decoded here with zlib.
"""

import struct
import subprocess
import sys
import zlib

from PIL import Image


def emit(sample_type, height, width, channels, samples, **info):
    extra = " ".join(f"{key}={value}" for key, value in info.items())
    print(sample_type, height, width, channels, extra)
    print(" ".join(repr(float(s)) if sample_type.startswith("float") else str(int(s))
                   for s in samples))


def pillow_samples(image):
    """Samples of a Pillow image in our layout, with its channel count."""
    if image.mode == "P":
        palette = image.getpalette()
        indices = list(image.getdata())
        colours = [tuple(palette[3 * i:3 * i + 3]) for i in indices]
        if all(r == g == b for r, g, b in colours):
            return [c[0] for c in colours], 1
        return [v for c in colours for v in c], 3
    channels = {"L": 1, "I;16": 1, "I": 1, "F": 1, "RGB": 3, "RGBA": 4, "LA": 2}[image.mode]
    data = list(image.getdata())
    if channels == 1:
        return data, 1
    return [v for pixel in data for v in pixel], channels


def pillow_type(image):
    return {"I;16": "uint16", "I": "uint16", "F": "float32"}.get(image.mode, "uint8")


# --- TIFF ---------------------------------------------------------------------------------

def tiff_tags(path):
    """The tags of the first directory, each as a tuple of numbers."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    position = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[position:position + 2])[0]
    sizes = {1: ("B", 1), 3: ("H", 2), 4: ("I", 4), 5: ("II", 8), 16: ("Q", 8)}
    tags = {}
    for index in range(count):
        entry = data[position + 2 + 12 * index:position + 14 + 12 * index]
        tag, kind, values = struct.unpack(order + "HHI", entry[:8])
        if kind not in sizes:
            continue
        code, size = sizes[kind]
        start = 8 if size * values <= 4 else struct.unpack(order + "I", entry[8:12])[0]
        source = entry if size * values <= 4 else data
        tags[tag] = struct.unpack(order + code * values, source[start:start + size * values])
    return order, tags


def read_tiff(path):
    order, tags = tiff_tags(path)
    width, height = tags[256][0], tags[257][0]
    bits, spp = tags.get(258, (1,))[0], tags.get(277, (1,))[0]
    sample_format = tags.get(339, (1,))[0]
    alpha = {(): "none", (1,): "associated", (2,): "unassociated", (0,): "unspecified"}.get(
        tags.get(338, ()), str(tags.get(338)))
    info = dict(compression=tags.get(259, (1,))[0], orientation=tags.get(274, (1,))[0],
                alpha=alpha)
    if bits == 8 or spp == 1:
        image = Image.open(path)
        samples, channels = pillow_samples(image)
        emit(pillow_type(image), image.height, image.width, channels, samples, mode=image.mode,
             **info)
        return
    # Colour layouts wider than 8 bits: libtiff's decoded strips.
    output = subprocess.run(["tiffinfo", "-d", path], capture_output=True, text=True,
                            check=True).stdout
    data = bytearray()
    in_strip = False
    for line in output.splitlines():
        if line.startswith("Strip "):
            in_strip = True
            continue
        tokens = line.split()
        if in_strip and tokens and all(len(t) == 2 for t in tokens):
            data.extend(int(t, 16) for t in tokens)
    code, sample_type = {(16, 1): ("H", "uint16"), (32, 3): ("f", "float32")}[(bits, sample_format)]
    count = width * height * spp
    samples = struct.unpack(f"{order}{count}{code}", bytes(data[:count * (bits // 8)]))
    emit(sample_type, height, width, spp, samples, mode="tiffinfo", **info)


# --- TGA ----------------------------------------------------------------------------------

def read_tga(path):
    header = open(path, "rb").read(18)
    image = Image.open(path)
    samples, channels = pillow_samples(image)
    emit("uint8", image.height, image.width, channels, samples, image_type=header[2],
         bpp=header[16], alpha_bits=header[17] & 15)


# --- PNG / APNG ---------------------------------------------------------------------------

def png_chunks(data):
    position = 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        yield kind, data[position + 8:position + 8 + length]
        position += 12 + length


def unfilter(raw, width, height, bytes_per_pixel):
    stride = width * bytes_per_pixel
    rows, previous, position = [], bytearray(stride), 0
    for _ in range(height):
        kind, row = raw[position], bytearray(raw[position + 1:position + 1 + stride])
        position += 1 + stride
        for i in range(stride):
            left = row[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            up = previous[i]
            corner = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + predictor) & 255
        rows.append(bytes(row))
        previous = row
    return b"".join(rows)


def read_png_16(path, durations):
    """16-bit PNG and APNG frames, decoded from the chunks (frames cover the whole canvas)."""
    data = open(path, "rb").read()
    chunks = list(png_chunks(data))
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    frames, current, animated = [], None, any(kind == b"acTL" for kind, _ in chunks)
    for kind, body in chunks:
        if kind == b"fcTL":
            current = bytearray()
            frames.append((struct.unpack(">II", body[4:12]), current))
        elif kind == b"IDAT":
            if current is None:  # the default image is not a frame
                current = bytearray()
                frames.append(((width, height), current))
            current.extend(body)
        elif kind == b"fdAT":
            current.extend(body[4:])
    for index, ((frame_width, frame_height), compressed) in enumerate(frames):
        raw = unfilter(zlib.decompress(bytes(compressed)), frame_width, frame_height, channels * 2)
        samples = struct.unpack(f">{len(raw) // 2}H", raw)
        info = {"duration": durations[index]} if animated and index < len(durations) else {}
        emit("uint16", frame_height, frame_width, channels, samples, **info)


def read_png(path):
    image = Image.open(path)
    frame_count = getattr(image, "n_frames", 1)
    durations = []
    for index in range(frame_count):
        image.seek(index)
        durations.append(image.info.get("duration", "none"))
    depth = open(path, "rb").read(25)[24]
    if depth == 16:
        read_png_16(path, durations)
        return
    for index in range(frame_count):
        image.seek(index)
        samples, channels = pillow_samples(image)
        emit("uint8", image.height, image.width, channels, samples, duration=durations[index],
             frames=frame_count)


# --- OpenEXR ------------------------------------------------------------------------------

def read_exr(path):
    data = open(path, "rb").read()
    assert data[:4] == b"\x76\x2f\x31\x01", "not an OpenEXR file"
    assert not struct.unpack("<I", data[4:8])[0] & 0x200, "tiled files are not read here"
    position, attributes = 8, {}
    while data[position] != 0:
        name_end = data.index(b"\0", position)
        kind_end = data.index(b"\0", name_end + 1)
        size = struct.unpack("<i", data[kind_end + 1:kind_end + 5])[0]
        attributes[data[position:name_end].decode()] = data[kind_end + 5:kind_end + 5 + size]
        position = kind_end + 5 + size
    position += 1
    channels, chlist = [], attributes["channels"]
    while chlist[0] != 0:
        name_end = chlist.index(b"\0")
        pixel_type = struct.unpack("<i", chlist[name_end + 1:name_end + 5])[0]
        channels.append((chlist[:name_end].decode(), pixel_type))
        chlist = chlist[name_end + 17:]
    compression = attributes["compression"][0]
    x_min, y_min, x_max, y_max = struct.unpack("<4i", attributes["dataWindow"])
    width, height = x_max - x_min + 1, y_max - y_min + 1
    lines_per_block = {0: 1, 1: 1, 2: 1, 3: 16}[compression]
    blocks = (height + lines_per_block - 1) // lines_per_block
    offsets = struct.unpack(f"<{blocks}Q", data[position:position + 8 * blocks])
    sizes = {1: 2, 2: 4, 0: 4}
    codes = {1: "e", 2: "f", 0: "I"}
    planes = {name: [] for name, _ in channels}
    for offset in offsets:
        y, size = struct.unpack("<ii", data[offset:offset + 8])
        block = data[offset + 8:offset + 8 + size]
        lines = min(lines_per_block, y_max + 1 - y)
        expected = lines * width * sum(sizes[t] for _, t in channels)
        if compression in (2, 3) and size < expected:
            block = zlib.decompress(block)
            predicted = bytearray(block)
            for i in range(1, len(predicted)):
                predicted[i] = (predicted[i - 1] + predicted[i] - 128) & 255
            half = (len(predicted) + 1) // 2
            block = bytearray(len(predicted))
            block[0::2] = predicted[:half]
            block[1::2] = predicted[half:]
        else:
            assert compression in (0, 2, 3), f"compression {compression} is not read here"
        cursor = 0
        for _ in range(lines):
            for name, pixel_type in channels:
                count = width * sizes[pixel_type]
                planes[name].append(struct.unpack(f"<{width}{codes[pixel_type]}",
                                                  bytes(block[cursor:cursor + count])))
                cursor += count
    names = [name for name, _ in channels]
    layout = ["Y"] if names == ["Y"] else ["R", "G", "B", "A"] if "A" in names else ["R", "G", "B"]
    assert sorted(layout) == sorted(names), f"channels {names}"
    samples = []
    for row in range(height):
        for column in range(width):
            samples.extend(planes[name][row][column] for name in layout)
    types = {t for _, t in channels}
    assert len(types) == 1, "mixed channel types"
    sample_type = {1: "float16", 2: "float32", 0: "uint32"}[types.pop()]
    emit(sample_type, height, width, len(layout), samples, compression=compression)


def main():
    path = sys.argv[1]
    with open(path, "rb") as file:
        magic = file.read(4)
    if magic[:2] in (b"II", b"MM"):
        read_tiff(path)
    elif magic == b"\x76\x2f\x31\x01":
        read_exr(path)
    elif magic == b"\x89PNG":
        read_png(path)
    elif path.lower().endswith((".tga", ".targa")):
        read_tga(path)
    else:
        image = Image.open(path)
        samples, channels = pillow_samples(image.convert("RGB") if image.mode == "CMYK" else image)
        emit(pillow_type(image), image.height, image.width, channels, samples, format=image.format)


if __name__ == "__main__":
    main()
