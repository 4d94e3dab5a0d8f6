#!/usr/bin/env python3
"""Draws a fixed test picture on the root window of an X display and writes back what the
display then shows.

Usage: x11_canvas.py DISPLAY_NUMBER OUTPUT_FILE

Speaks the X11 protocol directly over the display's local socket (the display must accept
clients without authorisation, as Xvfb started with -ac does), so that nothing beyond Python
is needed. The picture mixes what the RFB encodings treat differently: smooth gradients,
flat areas with rectangles of a few colours, one-pixel detail and noise. The output holds
the width and height (32-bit little-endian each) and then the rows of 32-bit pixels as the
server stores them (blue, green, red, unused).
"""
import random
import socket
import struct
import sys


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("X server closed the connection")
        data += chunk
    return bytes(data)


def pad4(n):
    return (4 - n % 4) % 4


class Display:
    def __init__(self, number):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X%d" % number)
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = read_exact(self.sock, 8)
        status, _, _, _, length = struct.unpack("<BBHHH", head)
        body = read_exact(self.sock, length * 4)
        if status != 1:
            raise RuntimeError("X server refused the connection: %r" % body)
        self.id_base, self.id_mask = struct.unpack("<II", body[4:12])
        vendor_length, self.max_request = struct.unpack("<HH", body[16:20])
        formats = body[21]
        screen = 32 + vendor_length + pad4(vendor_length) + 8 * formats
        self.root = struct.unpack("<I", body[screen:screen + 4])[0]
        self.width, self.height = struct.unpack("<HH", body[screen + 20:screen + 24])
        self.depth = body[screen + 38]
        if self.depth != 24:
            raise RuntimeError("root window depth %d, expected 24" % self.depth)
        self.gc = self.id_base | 1
        self.sock.sendall(struct.pack("<BxHIII", 55, 4, self.gc, self.root, 0))  # CreateGC

    def put_image(self, pixels):
        row = 4 * self.width
        rows_per_request = max(1, (self.max_request * 4 - 24) // row)
        for top in range(0, self.height, rows_per_request):
            n = min(rows_per_request, self.height - top)
            data = pixels[top * row:(top + n) * row]
            header = struct.pack("<BBHIIHHhhBBxx", 72, 2, 6 + len(data) // 4, self.root, self.gc,
                                 self.width, n, 0, top, 0, 24)
            self.sock.sendall(header + data)

    def get_image(self):
        self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, 0, 0, self.width,
                                      self.height, 0xFFFFFFFF))
        while True:
            packet = read_exact(self.sock, 32)
            if packet[0] == 1:
                length = struct.unpack("<I", packet[4:8])[0]
                return read_exact(self.sock, length * 4)
            if packet[0] == 0:
                raise RuntimeError("X error %d for request %d" % (packet[1], packet[10]))


def picture(width, height):
    noise = random.Random(42)
    out = bytearray(4 * width * height)
    for y in range(height):
        for x in range(width):
            if y < 12:
                # one-pixel detail: a checkerboard with coloured stripes
                r, g, b = (255, 255, 255) if (x + y) % 2 else (0, 0, 0)
                if x % 37 == 0:
                    r, g, b = 200, 30, 30
            elif x < width // 3:
                r, g, b = (2 * x) & 255, (3 * y) & 255, (x + y) & 255
            elif x < 2 * width // 3:
                r, g, b = 32, 64, 96
                if (x // 7 + y // 5) % 3 == 0:
                    r, g, b = 250, 250, 10
                if (x // 11 * (y // 13)) % 5 == 1:
                    r, g, b = 10, 200, 90
                if x % 16 == 15 and y % 3 == 0:
                    r, g, b = noise.randrange(256), 0, 255
            else:
                r, g, b = noise.randrange(256), noise.randrange(256), noise.randrange(256)
            i = 4 * (y * width + x)
            out[i:i + 4] = bytes((b, g, r, 0))
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    display = Display(int(sys.argv[1]))
    display.put_image(picture(display.width, display.height))
    shown = display.get_image()  # also waits until the drawing is done
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<II", display.width, display.height))
        f.write(shown)
    return 0


if __name__ == "__main__":
    sys.exit(main())
