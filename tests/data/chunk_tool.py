#!/usr/bin/env python3
# Lists and edits the chunks of WAV, RF64, W64 and AIFF files, for the tests of
# the host's chunk splicer: a reader and writer that share no code with it.
#   chunk_tool.py list FILE                      JSON: [[id, offset, payload hex], ...]
#   chunk_tool.py insert FILE BEFORE ID PAYLOAD  a chunk before the first BEFORE ("end": appended)
#   chunk_tool.py append-unpadded FILE ID PAYLOAD  an odd chunk at the end, without its pad byte
#   chunk_tool.py resize FILE                    the container's size made the file's
# PAYLOAD: "text:...", "hex:...", or "bytes:N" (N bytes, the same for each N).
import json
import struct
import sys

W64_TAIL = bytes.fromhex("f3acd3118cd100c04f8edb8a")


def kind(d):
    if d[:4] in (b"RIFF", b"RF64", b"BW64"):
        return "riff"
    if d[:4] == b"riff":
        return "w64"
    if d[:4] == b"FORM":
        return "aiff"
    raise SystemExit("not a chunk file")


def chunks(d):
    k = kind(d)
    out = []
    if k == "w64":
        i = 40
        while i + 24 <= len(d):
            guid = d[i:i + 16]
            n = struct.unpack("<Q", d[i + 16:i + 24])[0]
            cid = guid[:4].decode("latin1") if guid[4:] == W64_TAIL else "guid:" + guid.hex()
            out.append((cid, i, d[i + 24:i + n]))
            i = (i + n + 7) // 8 * 8
        return out
    order = "<I" if k == "riff" else ">I"
    ds64_data = None
    i = 12
    while i + 8 <= len(d):
        cid = d[i:i + 4]
        n = struct.unpack(order, d[i + 4:i + 8])[0]
        if cid == b"ds64":
            ds64_data = struct.unpack("<Q", d[i + 16:i + 24])[0]
        if cid == b"data" and n == 0xFFFFFFFF and ds64_data is not None:
            n = ds64_data
        out.append((cid.decode("latin1"), i, d[i + 8:i + 8 + n]))
        i += 8 + n + (n & 1)
    return out


def payload(described):
    how, _, what = described.partition(":")
    if how == "text":
        return what.encode()
    if how == "hex":
        return bytes.fromhex(what)
    return bytes((i * 131 + 7) % 251 for i in range(int(what)))


def chunk_bytes(k, cid, p):
    if k == "w64":
        guid = bytes.fromhex(cid[5:]) if cid.startswith("guid:") else cid.encode("latin1") + W64_TAIL
        body = guid + struct.pack("<Q", 24 + len(p)) + p
        return body + b"\0" * (-len(body) % 8)
    return cid.encode("latin1") + struct.pack("<I" if k == "riff" else ">I", len(p)) + p + b"\0" * (len(p) & 1)


def with_size(d):
    k = kind(d)
    if k == "w64":
        return d[:16] + struct.pack("<Q", len(d)) + d[24:]
    if d[:4] != b"RIFF" and k == "riff":  # RF64: the size in ds64
        return d[:20] + struct.pack("<Q", len(d) - 8) + d[28:]
    return d[:4] + struct.pack("<I" if k == "riff" else ">I", len(d) - 8) + d[8:]


def main():
    command, name = sys.argv[1], sys.argv[2]
    d = open(name, "rb").read()
    if command == "list":
        print(json.dumps([[cid, offset, p.hex()] for cid, offset, p in chunks(d)]))
        return
    k = kind(d)
    if command == "insert":
        before, cid, p = sys.argv[3], sys.argv[4], payload(sys.argv[5])
        at = len(d) if before == "end" else next(o for c, o, _ in chunks(d) if c == before)
        d = d[:at] + chunk_bytes(k, cid, p) + d[at:]
    elif command == "append-unpadded":
        p = payload(sys.argv[4])
        d = d + chunk_bytes(k, sys.argv[3], p)[:8 + len(p)]
    open(name, "wb").write(with_size(d))


if __name__ == "__main__":
    main()
