#!/usr/bin/python3
# Tags of test fixtures, added and read back with mutagen (not TagLib, which
# the host uses): `make KIND FILE [PICTURE]` adds the tags a test expects to
# see carried or dropped (KIND "riff": an ID3v2 chunk of a WAV or AIFF file);
# `dump FILE` prints a file's tags as JSON; `picture FILE SIZE` adds a
# front cover of SIZE bytes (an APIC frame, a PICTURE block, a
# METADATA_BLOCK_PICTURE); `pictures FILE` prints the sizes of the pictures a
# file holds, as JSON (a W64's or RF64's from its id3 chunk, which mutagen
# reads from the chunk tool's listing).
import base64
import json
import sys

import mutagen
from mutagen import id3
from mutagen.apev2 import APEv2
from mutagen.flac import Picture


def make(kind, path, picture=None):
    if kind in ("mp3v23", "mp3v24"):
        tags = id3.ID3(path)
        tags.add(id3.TPE1(encoding=3, text=["Artist One", "Artist Two"]))
        tags.add(id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=["-6.20 dB"]))
        tags.add(id3.TXXX(encoding=3, desc="MusicBrainz Album Id", text=["mb-1"]))
        tags.add(id3.COMM(encoding=3, lang="eng", desc="iTunNORM", text=[" 00000A2C 00000B1F"]))
        tags.add(id3.COMM(encoding=3, lang="eng", desc="", text=["a comment"]))
        tags.add(id3.RVA2(desc="track", channel=1, gain=-6.2, peak=0.9))
        if kind == "mp3v23":
            tags.add(id3.RVAD(adjustments=[100, 100, 0, 0]))
            tags.save(v2_version=3)
        else:
            ape = APEv2()
            ape["REPLAYGAIN_TRACK_GAIN"] = "-6.20 dB"
            ape["MP3GAIN_MINMAX"] = "100,200"
            ape["Label"] = "Ape Label"
            ape.save(path)
            tags.save(path, v2_version=4, v1=2)  # after the APE tag, so that ID3v1 ends the file
    elif kind == "riff":
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        f.tags.add(id3.TPE2(encoding=3, text=["Album Artist"]))
        f.tags.add(id3.TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=["-6.20 dB"]))
        f.tags.add(id3.RVA2(desc="track", channel=1, gain=-6.2, peak=0.9))
        f.tags.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="Cover (front)", data=open(picture, "rb").read()))
        f.save()
    else:  # Ogg Vorbis or Opus
        f = mutagen.File(path)
        f.tags["ARTIST"] = ["Artist One", "Artist Two"]
        f.tags["REPLAYGAIN_TRACK_GAIN"] = ["-6.20 dB"]
        f.tags["R128_TRACK_GAIN"] = ["-1234"]
        f.tags["mood"] = ["calm"]
        p = Picture()
        p.type, p.mime, p.desc = 3, "image/png", "Cover (front)"
        p.width, p.height, p.depth = 16, 16, 24
        p.data = open(picture, "rb").read()
        f.tags["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode("ascii")]
        f.save()


def dump(path):
    out = {"fields": [], "pictures": [], "frames": []}
    if path.endswith(".id3"):
        tags = id3.ID3(path, translate=False)
    else:
        f = mutagen.File(path)
        out["length"] = f.info.length
        # ID3 frames as the file has them, not as mutagen would update them.
        tags = id3.ID3(path, translate=False) if path.endswith(".mp3") and f.tags is not None else f.tags
        try:
            out["ape"] = sorted(APEv2(path).keys())
        except Exception:
            pass
    if tags is None:
        pass
    elif isinstance(tags, id3.ID3):
        out["version"] = tags.version[1]
        for frame in tags.values():
            out["frames"].append(frame.HashKey)
            if frame.FrameID == "APIC":
                out["pictures"].append({"type": int(frame.type), "mime": frame.mime, "desc": frame.desc,
                                        "data": frame.data.hex()})
            elif hasattr(frame, "text"):
                out["fields"].append([frame.HashKey, [str(t) for t in frame.text]])
    else:
        out["vendor"] = tags.vendor
        for key, value in tags:
            if key.upper() == "METADATA_BLOCK_PICTURE":
                p = Picture(base64.b64decode(value))
                out["pictures"].append({"type": p.type, "mime": p.mime, "desc": p.desc, "data": p.data.hex(),
                                        "width": p.width})
            else:
                out["fields"].append([key, value])
    print(json.dumps(out))


def add_picture(path, size):
    # A 1x1 PNG (which decoders read to its end chunk), then filler to SIZE.
    import struct
    import zlib
    def png_chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
           png_chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + png_chunk(b"IEND", b""))
    data = png + bytes((i * 131 + 7) % 251 for i in range(int(size) - len(png)))
    f = mutagen.File(path)
    if path.endswith(".flac") or path.endswith(".ogg"):
        p = Picture()
        p.type, p.mime, p.desc, p.data = 3, "image/png", "", data
        if path.endswith(".flac"):
            f.add_picture(p)
        else:
            f.tags["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode("ascii")]
    else:
        if f.tags is None:
            f.add_tags()
        f.tags.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="", data=data))
    f.save()


def picture_sizes(path):
    if path.endswith(".w64") or path.endswith(".rf64"):
        import io
        import os
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
        import chunk_tool
        sizes = []
        for cid, _, payload in chunk_tool.chunks(open(path, "rb").read()):
            if cid in ("id3 ", "ID3 "):
                tags = id3.ID3(fileobj=io.BytesIO(payload))
                sizes += [len(frame.data) for frame in tags.getall("APIC")]
        return sizes
    f = mutagen.File(path)
    if f is None or (f.tags is None and not getattr(f, "pictures", None)):
        return []
    if isinstance(f.tags, id3.ID3):
        return [len(frame.data) for frame in f.tags.getall("APIC")]
    if getattr(f, "pictures", None):
        return [len(p.data) for p in f.pictures]
    return [len(Picture(base64.b64decode(v)).data) for k, v in f.tags if k.upper() == "METADATA_BLOCK_PICTURE"]


if sys.argv[1] == "make":
    make(*sys.argv[2:])
elif sys.argv[1] == "picture":
    add_picture(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "pictures":
    print(json.dumps(picture_sizes(sys.argv[2])))
else:
    dump(sys.argv[2])
