#!/usr/bin/env python3
"""Checks the pictures the game's end-to-end runs save: for each NAME FILE KIND, the pixels
that tell the screen apart, KIND "results" (the results table of two: a row of our team, one
of theirs) or "refused" (the room-code form with the server's refusal under it). Prints
"NAME: what is wrong", a line each; nothing when every picture is right.

    python3 check_pictures.py NAME FILE KIND [NAME FILE KIND ...]
"""
import struct, sys, zlib

def decode(path, last_row):
    """Rows 0 to last_row of an 8-bit RGB or RGBA PNG, as bytes; its size; bytes per pixel."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat = 8, []
    while pos < len(data):
        size, chunk = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if chunk == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6) or body[12] != 0:
                raise ValueError(f"a PNG this check cannot read (depth {depth}, colour type {colour})")
            bpp = 4 if colour == 6 else 3
        elif chunk == b"IDAT":
            idat.append(body)
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    low = int.from_bytes(b"\x7f" * stride, "big")
    high = int.from_bytes(b"\x80" * stride, "big")
    prev, rows = bytearray(stride), []
    for y in range(min(height, last_row + 1)):
        start = y * (stride + 1)
        kind_of_filter, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind_of_filter == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind_of_filter == 2:  # bytewise sums without carries, all at once
            a, b = int.from_bytes(line, "big"), int.from_bytes(prev, "big")
            line = bytearray((((a & low) + (b & low)) ^ ((a ^ b) & high)).to_bytes(stride, "big"))
        elif kind_of_filter == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif kind_of_filter == 4:
            for i in range(stride):
                a, b = (line[i - bpp] if i >= bpp else 0), prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return (width, height), bpp, rows

def colour(r, g, b):
    return (round(r * 255), round(g * 255), round(b * 255))

# The palette (src/client/draw/palette.hpp) and the widgets' fills (src/client/menus/ui.hpp).
background = colour(0.06, 0.07, 0.09)
gold = colour(0.98, 0.78, 0.18)
white = (255, 255, 255)
orange = colour(0.97, 0.52, 0.16)
orange_hover = colour(1.0, 0.63, 0.3)
team_blue = colour(0.33, 0.62, 0.98)
team_red = colour(0.93, 0.30, 0.32)
message_red = colour(1.0, 0.45, 0.45)

def near(a, b):
    return all(abs(x - y) <= 3 for x, y in zip(a, b))

def check(path, kind):
    size, bpp, rows = decode(path, 800)
    if size != (1280, 800):
        return [f"{size[0]} x {size[1]} pixels, expected 1280 x 800"]
    problems = []

    def pixel(x, y):
        return tuple(rows[y][x * bpp:x * bpp + 3])

    def expect(name, x, y, *wanted):
        if not any(near(pixel(x, y), w) for w in wanted):
            problems.append(f"{name} at ({x}, {y}) is {pixel(x, y)}, expected {' or '.join(map(str, wanted))}")

    def expect_many(name, x0, x1, y0, y1, at_least, *wanted):
        count = sum(any(near(pixel(x, y), w) for w in wanted) for y in range(y0, y1) for x in range(x0, x1))
        if count < at_least:
            problems.append(f"{name}: {count} pixels of {' or '.join(map(str, wanted))} in x {x0}..{x1}, "
                            f"y {y0}..{y1}, expected {at_least} or more")

    expect("the background", 20, 20, background)
    expect("the background", 1260, 780, background)
    if kind == "results":
        # 1280 x 800 with two rows: the table is 860 wide from x 210, the hazard stripes at
        # y 80, the title's baseline at 180, the rows at 256 and 332 (after the gap between
        # the teams), each with a 6-pixel stripe of its team's colour, the button 30 below.
        expect_many("the hazard stripes", 210, 1070, 80, 90, 2000, gold)
        expect_many("the title", 400, 880, 100, 185, 1000, white, team_blue, team_red)
        expect("our row's stripe", 212, 284, team_blue)
        expect("their row's stripe", 212, 360, team_red)
        expect("the gap between the rows", 212, 322, background)
        expect_many("our name, in orange", 234, 600, 260, 300, 50, orange)
        expect("the back button", 440, 440, orange, orange_hover)
        expect("below the button", 640, 520, background)
    else:
        # The form hangs from y 200 (a quarter of 800): the text box at 340, the Join button
        # at 430, Back at 510, and the refusal's baseline at 620, in the messages' red.
        expect("the text box's orange outline", 431, 370, orange)
        expect("the join button", 440, 440, orange, orange_hover)
        expect_many("the refusal", 200, 1080, 596, 626, 300, message_red)
    return problems

arguments = sys.argv[1:]
for name, path, kind in zip(arguments[0::3], arguments[1::3], arguments[2::3]):
    try:
        problems = check(path, kind)
    except (OSError, ValueError, zlib.error, struct.error) as error:
        problems = [str(error)]
    for problem in problems:
        print(f"{name}: {problem}")
