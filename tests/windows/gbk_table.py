#!/usr/bin/env python3
"""Writes what glibc's iconv (the converter of the Linux codec) makes of GBK, for the Windows
codec's test to compare with code page 936 under wine.

Lines:  "U XXXX HH.." : the character U+XXXX of the basic plane to GBK bytes ("-" when GBK lacks it)
        "B HH.. XXXX" : one GBK byte or lead-and-trail pair to a character ("-" when it is none)
"""
import ctypes
import ctypes.util
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]


def converter(to, frm):
    cd = libc.iconv_open(to, frm)
    if cd == ctypes.c_void_p(-1).value:
        sys.exit("iconv cannot convert %s to %s" % (frm.decode(), to.decode()))

    def run(data):
        libc.iconv(cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        out = ctypes.create_string_buffer(16)
        inptr = ctypes.c_char_p(ctypes.addressof(inbuf))
        outptr = ctypes.c_char_p(ctypes.addressof(out))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(16)
        rc = libc.iconv(cd, ctypes.byref(inptr), ctypes.byref(inleft), ctypes.byref(outptr), ctypes.byref(outleft))
        if rc == ctypes.c_size_t(-1).value or inleft.value != 0:
            return None
        return out.raw[:16 - outleft.value]

    return run


def main(path):
    to_gbk = converter(b"GBK", b"UTF-8")
    from_gbk = converter(b"UTF-8", b"GBK")
    lines = []
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        got = to_gbk(chr(cp).encode("utf-8"))
        lines.append("U %04X %s" % (cp, got.hex().upper() if got else "-"))
    sequences = [bytes([b]) for b in range(0x80, 0x100)]
    sequences += [bytes([lead, trail]) for lead in range(0x81, 0xFF) for trail in range(0x40, 0xFF) if trail != 0x7F]
    for seq in sequences:
        got = from_gbk(seq)
        text = got.decode("utf-8") if got else ""
        lines.append("B %s %s" % (seq.hex().upper(), "%04X" % ord(text) if len(text) == 1 else "-"))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
