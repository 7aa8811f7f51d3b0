#!/usr/bin/python3
# ID3v2 tags in every layout the ID3v2 standard defines, and a check that the
# host carries each of their frames or names it.
#
#   id3_layouts.py generate DIR            the corpus and DIR/manifest.json
#   id3_layouts.py check HOST DIR [-v]     processes each file, checks each output
#   id3_layouts.py run HOST [-v] [--keep DIR]  both, in a temporary directory
#   id3_layouts.py run-windows HOST [-v] [--keep DIR] -- EMULATOR...
#                                          the Windows host on the WAV files
#   id3_layouts.py seeds fuzz/corpus       a few of the corpus's files as the tag fuzzers' seeds
#
# The corpus is the product of ID3v2 version (2.2, 2.3, 2.4) x header and frame
# flags (unsynchronisation of the tag, of a 2.4 tag by its header alone and
# of single 2.4 frames; the extended header of 2.3 and of 2.4, with a CRC and
# restrictions; the 2.4 footer; the experimental flag; compressed frames, one
# that states the wrong size, encrypted and grouped frames, frame status
# flags; a data length indicator; padding) x frame kinds (text in each
# encoding the version has, a picture, TXXX, COMM, PRIV, GEOB, frames of the
# old level) x placement (in front of an MP3, appended to one, in a WAV's
# `id3 ` or an AIFF's `ID3 ` chunk, whole or cut short, two tags in front, one
# in front and one appended, beside APE and ID3v1 tags whose values differ).
# Each file goes through the host into its own container and into FLAC. The
# tags are written here byte by byte (no tag library); the outputs are read
# back with mutagen, which shares no code with the host's TagLib. A frame of
# the input is either in the output, equal, or named in the JSON report
# (`dropped` for the old level's, `notCarried` for the rest); a frame of the
# old level is never in the output.
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# --- Frames, as the generator means them --------------------------------------

# Bytes a picture, a PRIV and a GEOB hold: every pair that unsynchronisation
# changes (FF E0.., FF 00), and a tail that ends on FF.
BLOB = bytes([0x89, 0x50, 0x4E, 0x47, 0xFF, 0xFB, 0x90, 0xFF, 0x00, 0x12, 0xFF, 0xE0, 0xFF, 0xFF, 0xF3]) + bytes(
    (i * 131 + 7) % 256 for i in range(300)) + b"\xff"

ENCODINGS = {0: "latin-1", 1: "utf-16", 2: "utf-16-be", 3: "utf-8"}


def text_bytes(encoding, text, terminate=False):
    if encoding == 1:
        data = b"\xff\xfe" + text.encode("utf-16-le")
    else:
        data = text.encode(ENCODINGS[encoding])
    if terminate:
        data += b"\0\0" if encoding in (1, 2) else b"\0"
    return data


class Frame:
    """One frame: `key` is what the check compares by, `level` a frame of the
    old level, `body(version)` its payload in that version."""

    def __init__(self, kind, key, ids, body, level=False):
        self.kind, self.key, self.ids, self._body, self.level = kind, key, ids, body, level

    def id(self, version):
        return self.ids[0] if version == 2 else self.ids[1]

    def body(self, version):
        return self._body(version)


def frames_for(version, tag_number=0):
    """The frames of one tag: each kind once, in each text encoding the
    version has. A second tag of a file (tag_number 1) repeats the title with
    another value and adds frames of its own."""
    wide = 2 if version == 4 else 1  # UTF-16BE is 2.4's
    utf8 = 3 if version == 4 else 1  # so is UTF-8
    suffix = "" if tag_number == 0 else " (second tag)"
    out = []

    def text(ids, enc, value, kind="text"):
        out.append(Frame(kind, (ids[1], value), ids, lambda v, e=enc, t=value: bytes([e]) + text_bytes(e, t)))

    text(("TT2", "TIT2"), 0, "Title caf\u00e9" + suffix)
    if tag_number == 0:
        text(("TP1", "TPE1"), 1, "Artist \u00fc\u4e2d")
        text(("TAL", "TALB"), wide, "Album \u00e9")
        text(("TP2", "TPE2"), utf8, "Album Artist \u00df")
        text(("TCM", "TCOM"), 0, "Composer")
    else:
        text(("TP3", "TPE3"), 1, "Conductor \u00fc")

    def txxx(enc, desc, value, level=False):
        out.append(Frame("txxx", ("TXXX", desc, value), ("TXX", "TXXX"),
                         lambda v: bytes([enc]) + text_bytes(enc, desc, True) + text_bytes(enc, value), level))

    def comm(enc, desc, value, level=False):
        out.append(Frame("comm", ("COMM", desc, value), ("COM", "COMM"),
                         lambda v: bytes([enc]) + b"eng" + text_bytes(enc, desc, True) + text_bytes(enc, value),
                         level))

    def apic(enc, desc):
        def body(v):
            if v == 2:
                return bytes([enc]) + b"PNG" + bytes([3]) + text_bytes(enc, desc, True) + BLOB
            return bytes([enc]) + b"image/png\0" + bytes([3]) + text_bytes(enc, desc, True) + BLOB
        out.append(Frame("apic", ("APIC", desc, BLOB), ("PIC", "APIC"), body))

    if tag_number == 0:
        txxx(1, "MusicBrainz Album Id", "mb-\u00e9")
        comm(0, "", "a comment")
        comm(1, "note", "a note \u00fc")
        apic(1, "Cover \u00e9")
        if version != 2:  # 2.2 has no PRIV
            out.append(Frame("priv", ("PRIV", "example.com/priv", BLOB), ("", "PRIV"),
                             lambda v: b"example.com/priv\0" + BLOB))
        out.append(Frame("geob", ("GEOB", "blob", BLOB), ("GEO", "GEOB"),
                         lambda v: b"\0application/octet-stream\0f.bin\0blob\0" + BLOB))
        # The old level's.
        txxx(0, "REPLAYGAIN_TRACK_GAIN", "-6.20 dB", level=True)
        comm(0, "iTunNORM", " 00000A2C 00000B1F", level=True)
        if version == 2:
            out.append(Frame("level", ("RVA",), ("RVA", ""), lambda v: b"\x03\x10\x01\x00\x01\x00", True))
        else:
            out.append(Frame("level", ("RVA2",), ("", "RVA2"), lambda v: b"track\0\x01\xf3\x9a\x10\xe6\x66", True))
        if version == 3:
            out.append(Frame("level", ("RVAD",), ("", "RVAD"), lambda v: b"\x03\x10\x01\x00\x01\x00", True))
    else:
        txxx(3 if version == 4 else 0, "Second Tag Key", "second")
        txxx(0, "REPLAYGAIN_ALBUM_GAIN", "-5.00 dB", level=True)
    return out


# --- Tags, byte by byte ---------------------------------------------------------


def synchsafe(n, width=4):
    return bytes((n >> (7 * (width - 1 - i))) & 0x7F for i in range(width))


def unsynchronise(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


# Layouts: the flags of the tag and of its frames. `compress` and `encrypt`
# apply to the TXXX MusicBrainz frame; `frame_unsync` to every frame (2.4).
LAYOUTS = {
    "plain": dict(versions=(2, 3, 4)),
    "padding": dict(versions=(2, 3, 4), padding=300),
    "unsync": dict(versions=(2, 3, 4), unsync=True),
    "unsync-padding": dict(versions=(3, 4), unsync=True, padding=64),
    "unsync-header-only": dict(versions=(4,), unsync=True, frame_flags=False),
    "frame-unsync": dict(versions=(4,), frame_unsync=True),
    "frame-unsync-length": dict(versions=(4,), frame_unsync=True, data_length=True),
    "extended": dict(versions=(3, 4), extended=True, padding=40),
    "extended-crc": dict(versions=(3, 4), extended=True, crc=True),
    "extended-unsync": dict(versions=(3, 4), extended=True, unsync=True),
    "extended-restrictions": dict(versions=(4,), extended=True, restrictions=True),
    "footer": dict(versions=(4,), footer=True),
    "footer-unsync": dict(versions=(4,), footer=True, unsync=True),
    "footer-extended": dict(versions=(4,), footer=True, extended=True),
    "compressed": dict(versions=(3, 4), compress=True),
    "compressed-size-wrong": dict(versions=(3, 4), compress=True, stated=1000),
    "encrypted": dict(versions=(3, 4), encrypt=True),
    "data-length": dict(versions=(4,), data_length=True),
    "grouped": dict(versions=(3, 4), group=True),
    "experimental": dict(versions=(3, 4), experimental=True),
    "status-flags": dict(versions=(3, 4), status=True),
}

SPECIAL = ("TXXX", "MusicBrainz Album Id", "mb-\u00e9")


def render_frame(frame, version, layout):
    fid = frame.id(version)
    body = frame.body(version)
    if version == 2:
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    flags = 0
    extra = b""
    special = frame.key == SPECIAL
    size_of_data = len(body)
    if version == 3:
        if special and layout.get("compress"):
            extra += struct.pack(">I", layout.get("stated", len(body)))
            body = zlib.compress(body)
            flags |= 0x0080
        if special and layout.get("encrypt"):
            extra += b"\x80"
            body = bytes(b ^ 0x5A for b in body)
            flags |= 0x0040
        if special and layout.get("group"):
            extra += b"\x01"
            flags |= 0x0020
        if special and layout.get("status"):
            flags |= 0x8000 | 0x2000  # tag alter preservation, read only
        return fid.encode() + struct.pack(">I", len(extra) + len(body)) + struct.pack(">H", flags) + extra + body
    if special and layout.get("status"):
        flags |= 0x4000 | 0x1000  # tag alter preservation, read only
    # 2.4: group id, encryption method, data length indicator, in that order.
    if special and layout.get("group"):
        extra += b"\x01"
        flags |= 0x0040
    if special and layout.get("compress"):
        body = zlib.compress(body)
        flags |= 0x0008 | 0x0001
    if special and layout.get("encrypt"):
        extra += b"\x80"
        body = bytes(b ^ 0x5A for b in body)
        flags |= 0x0004 | 0x0001
    if layout.get("data_length"):
        flags |= 0x0001
    if flags & 0x0001:
        extra += synchsafe(layout.get("stated", size_of_data) if special else size_of_data)
    if layout.get("frame_unsync") or layout.get("unsync"):
        if layout.get("frame_flags", True):
            flags |= 0x0002
        body = unsynchronise(extra + body)
        extra = b""
    return fid.encode() + synchsafe(len(extra) + len(body)) + struct.pack(">H", flags) + extra + body


def render_tag(version, frames, layout):
    """A whole tag: header, extended header, frames, padding or footer."""
    data = b"".join(render_frame(f, version, layout) for f in frames if f.id(version))
    flags = 0
    extended = b""
    padding = layout.get("padding", 0)
    if layout.get("footer"):
        padding = 0  # a tag with a footer has none
    if layout.get("extended"):
        flags |= 0x40
        if version == 3:
            if layout.get("crc"):
                extended = struct.pack(">IHI", 10, 0x8000, padding) + struct.pack(">I", zlib.crc32(data))
            else:
                extended = struct.pack(">IHI", 6, 0, padding)
        else:
            ext_flags = 0x40  # an update of an earlier tag
            fields = b"\x00"
            if layout.get("crc"):
                ext_flags |= 0x20
                fields += b"\x05" + bytes((zlib.crc32(data) >> (7 * (4 - i))) & 0x7F for i in range(5))
            if layout.get("restrictions"):
                ext_flags |= 0x10
                fields += b"\x01\x00"
            body = b"\x01" + bytes([ext_flags]) + fields
            extended = synchsafe(4 + len(body)) + body
    if version == 4 and layout.get("unsync"):
        flags |= 0x80  # each frame is unsynchronised (render_frame)
        content = extended + data + b"\0" * padding
    elif layout.get("unsync"):
        flags |= 0x80
        content = unsynchronise(extended + data) + b"\0" * padding
    else:
        content = extended + data + b"\0" * padding
    if layout.get("footer"):
        flags |= 0x10
    if layout.get("experimental"):
        flags |= 0x20
    header = b"ID3" + bytes([version, 0, flags]) + synchsafe(len(content))
    tag = header + content
    if layout.get("footer"):
        tag += b"3DI" + tag[3:10]
    return tag


def id3v1(title, artist):
    def field(text, n):
        return text.encode("latin-1")[:n].ljust(n, b"\0")
    return b"TAG" + field(title, 30) + field(artist, 30) + field("V1 Album", 30) + b"2001" + field("v1 comment", 28) + \
        b"\0\x01" + b"\x0c"


def ape_tag(items):
    """An APEv2 tag with header and footer."""
    body = b""
    for key, value in items:
        v = value.encode("utf-8")
        body += struct.pack("<II", len(v), 0) + key.encode("ascii") + b"\0" + v
    size = len(body) + 32

    def header(is_header):
        flags = 0x80000000 | (0x20000000 if is_header else 0) | 0x40000000
        return b"APETAGEX" + struct.pack("<IIII", 2000, size, len(items), flags) + b"\0" * 8
    return header(True) + body + header(False)


# --- Containers ------------------------------------------------------------------


def run(command, **kw):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def bases(directory):
    """The sound the tags go with: an MP3 (ffmpeg's lame, with its Xing frame,
    no tag), a WAV and an AIFF (sox)."""
    wav = os.path.join(directory, "base.wav")
    aiff = os.path.join(directory, "base.aiff")
    mp3 = os.path.join(directory, "base.mp3")
    run(["sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.3", "sine", "440", "vol", "0.5"])
    run(["ffmpeg", "-y", "-v", "error", "-i", wav, "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0",
         "-map_metadata", "-1", mp3])
    # The chunk files short (the fuzzers' seeds are some of them).
    run(["sox", "-R", wav, wav + ".short.wav", "trim", "0", "0.05"])
    os.replace(wav + ".short.wav", wav)
    run(["sox", "-R", wav, aiff])
    return {k: open(p, "rb").read() for k, p in (("wav", wav), ("aiff", aiff), ("mp3", mp3))}


def with_chunk(container, data, cid, payload):
    """A WAV or AIFF file with a chunk appended at its end, the sizes mended."""
    little = container == "wav"
    size = struct.pack("<I" if little else ">I", len(payload))
    chunk = cid + size + payload + (b"\0" if len(payload) % 2 else b"")
    out = bytearray(data + chunk)
    out[4:8] = struct.pack("<I" if little else ">I", len(out) - 8)
    return bytes(out)


# The "-cut" placements hold a tag whose last 40 bytes are missing from its
# chunk: damaged, named rather than read in part (a picture would come out
# short), in the plain layout alone.
# "wav-chunk-clean" holds a tag without frames of the old level, which the
# Windows host carries as it is.
PLACEMENTS = ("mp3-front", "mp3-end", "mp3-two-tags", "mp3-front-and-end", "mp3-ape-v1", "wav-chunk", "aiff-chunk",
              "wav-two-chunks", "wav-chunk-cut", "aiff-chunk-cut", "wav-chunk-clean")


def generate(directory):
    os.makedirs(directory, exist_ok=True)
    sound = bases(directory)
    manifest = []
    for layout_name, layout in LAYOUTS.items():
        for version in layout["versions"]:
            for placement in PLACEMENTS:
                # Appended tags are found by their footer: 2.4's alone.
                if placement == "mp3-end" and not layout.get("footer"):
                    continue
                if placement.endswith("chunk") and layout.get("footer"):
                    continue
                if placement.endswith("-cut") and layout_name != "plain":
                    continue
                frames = frames_for(version)
                if placement.endswith("-clean"):
                    frames = [f for f in frames if not f.level]
                tag = render_tag(version, frames, layout)
                tags = [frames]
                extra = {}
                if placement == "mp3-front":
                    data, ext = tag + sound["mp3"], "mp3"
                elif placement == "mp3-end":
                    data, ext = sound["mp3"] + tag + id3v1("Title caf\u00e9", "Artist"), "mp3"
                elif placement == "mp3-two-tags":
                    second = frames_for(version, 1)
                    data, ext = tag + render_tag(version, second, {}) + sound["mp3"], "mp3"
                    tags.append(second)
                elif placement == "mp3-front-and-end":
                    # The second appended, a 2.4 tag with a footer (which is how one is found there).
                    second = frames_for(4, 1)
                    data, ext = tag + sound["mp3"] + render_tag(4, second, {"footer": True}), "mp3"
                    tags.append(second)
                elif placement == "mp3-ape-v1":
                    ape = [("Title", "Ape Title"), ("Artist", "Artist \u00fc\u4e2d"), ("Label", "Ape Label"),
                           ("REPLAYGAIN_TRACK_GAIN", "-6.20 dB")]
                    data, ext = tag + sound["mp3"] + ape_tag(ape) + id3v1("V1 Title", "Artist"), "mp3"
                    extra = {"ape": ape, "v1": {"TITLE": "V1 Title", "ALBUM": "V1 Album"}}
                elif placement == "wav-two-chunks":
                    second = frames_for(version, 1)
                    data = with_chunk("wav", with_chunk("wav", sound["wav"], b"id3 ", tag), b"id3 ",
                                      render_tag(version, second, {}))
                    ext = "wav"
                    tags.append(second)
                elif placement.startswith("wav-chunk"):
                    data, ext = with_chunk("wav", sound["wav"], b"id3 ", tag[:-40] if "cut" in placement else tag), "wav"
                else:
                    data, ext = with_chunk("aiff", sound["aiff"], b"ID3 ", tag[:-40] if "cut" in placement else tag), "aiff"
                name = "v2%d-%s-%s.%s" % (version, layout_name, placement, ext)
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(data)
                manifest.append({
                    "file": name, "version": version, "layout": layout_name, "placement": placement,
                    "cut": placement.endswith("-cut"),
                    "encrypted": bool(layout.get("encrypt")),
                    "tags": [[{"kind": fr.kind, "key": describe_key(fr.key), "level": fr.level} for fr in t]
                             for t in tags],
                    **extra})
    with open(os.path.join(directory, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, ensure_ascii=False)
    return manifest


def describe_key(key):
    return [k.hex() if isinstance(k, bytes) else k for k in key]


# --- Reading the output back (mutagen) ---------------------------------------------


def id3_payloads(path):
    """The payloads of the id3 chunks of a WAV or AIFF file."""
    data = open(path, "rb").read()
    little = data[:4] == b"RIFF"
    payloads = []
    at = 12
    while at + 8 <= len(data):
        cid = data[at:at + 4]
        size = struct.unpack("<I" if little else ">I", data[at + 4:at + 8])[0]
        if cid in (b"id3 ", b"ID3 "):
            payloads.append(data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return payloads


def chunk_tags(path):
    """The ID3v2 tags of every id3 chunk of a WAV or AIFF file (mutagen reads
    the first alone), each read by mutagen. Zeros after each: mutagen reads
    as far past a v2.3 extended header as the header is long."""
    import io
    from mutagen import id3
    return [id3.ID3(fileobj=io.BytesIO(p + bytes(64))) for p in id3_payloads(path)]


def carried_as_it_is(entry, directory, out_path):
    """Whether the output's id3 chunks are the input's, byte for byte (mutagen,
    like TagLib, reads no group identity byte: such frames are checked so)."""
    if not entry["file"].endswith((".wav", ".aiff")):
        return False
    return id3_payloads(os.path.join(directory, entry["file"])) == id3_payloads(out_path)


def output_frames(path):
    """The frames mutagen finds in an output: keys as the generator makes them."""
    import mutagen
    from mutagen import id3
    f = mutagen.File(path)
    keys = []
    unknown = []
    if f is None:
        return keys, unknown, f
    if path.endswith(".wav") or path.endswith(".aiff"):
        every = chunk_tags(path)
    else:
        every = [f.tags] if isinstance(f.tags, id3.ID3) else []
    for tags in every:
        add_frames(tags, keys)
        unknown += [bytes(u) for u in getattr(tags, "unknown_frames", [])]
    return keys, unknown, f


def add_frames(tags, keys):
    for frame in tags.values():
        fid = frame.FrameID
        if fid == "TXXX":
            for t in frame.text:
                keys.append(["TXXX", frame.desc, str(t)])
        elif fid == "COMM":
            for t in frame.text:
                keys.append(["COMM", frame.desc, str(t)])
        elif fid == "APIC":
            keys.append(["APIC", frame.desc, frame.data.hex()])
        elif fid == "PRIV":
            keys.append(["PRIV", frame.owner, frame.data.hex()])
        elif fid == "GEOB":
            keys.append(["GEOB", frame.desc, frame.data.hex()])
        elif fid in ("RVA2", "RVAD", "RVA"):
            keys.append([fid])
        elif fid.startswith("T"):
            for t in frame.text:
                keys.append([fid, str(t)])
        else:
            keys.append([fid])


def flac_fields(path):
    import mutagen.flac
    f = mutagen.flac.FLAC(path)
    fields = {}
    for key, value in (f.tags or []):
        fields.setdefault(key.upper(), []).append(value)
    return fields, [p.data.hex() for p in f.pictures]


def id3v1_of(path):
    data = open(path, "rb").read()
    if len(data) < 128 or data[-128:-125] != b"TAG":
        return None
    t = data[-128:]
    return {"TITLE": t[3:33].rstrip(b"\0").decode("latin-1"), "ALBUM": t[63:93].rstrip(b"\0").decode("latin-1")}


def ape_of(path):
    from mutagen.apev2 import APEv2, APENoHeaderError
    try:
        return {k.upper(): str(v) for k, v in APEv2(path).items()}
    except APENoHeaderError:
        return {}


# --- The check ------------------------------------------------------------------------

# Into another container: the mapped frames and the property each becomes.
MAPPED = {"TIT2": "TITLE", "TPE1": "ARTIST", "TALB": "ALBUM", "TPE2": "ALBUMARTIST"}


def named(report, words):
    """Whether a phrase of the report names a frame by one of `words`."""
    phrases = report.get("notCarried", []) + report.get("dropped", [])
    for phrase in phrases:
        low = phrase.lower()
        if any(w and w.lower() in low for w in words):
            return True
    return False


# TagLib's property names, by which the report names frames it does not map.
PROPERTIES = {"TCOM": "COMPOSER", "TPE3": "CONDUCTOR", "MusicBrainz Album Id": "MUSICBRAINZ_ALBUMID"}


def level_checks(entry, report, key, want):
    """A frame of the old level: named as dropped (by its ID, or a TXXX's or
    COMM's description), never as not carried."""
    problems = []
    word = key[1] if key[0] in ("TXXX", "COMM") else key[0]
    dropped = report.get("dropped", [])
    if not chunk_named(entry, report) and not any(word.lower() in p.lower() for p in dropped) and not any(
            "of the old level" in p for p in dropped):
        problems.append("the old level's frame %s is not named as dropped" % want)
    if any(word.lower() in p.lower() for p in report.get("notCarried", [])):
        problems.append("the old level's frame %s is named as not carried" % want)
    return problems


def chunk_named(entry, report):
    """A damaged tag chunk, named as a whole."""
    return entry["cut"] and named(report, ["id3 chunk", "chunks id3", "chunks ID3"])


def frame_words(key):
    fid = key[0]
    words = [fid, PROPERTIES.get(fid, "")]
    if fid == "TXXX":
        words.append(PROPERTIES.get(key[1], ""))
    if fid in ("TXXX", "COMM", "GEOB") and len(key) > 1 and key[1]:
        words.append(key[1])
    if fid == "COMM" and not key[1]:
        words.append("COMMENT")
    return words


def check_same_container(entry, report, out_path):
    problems = []
    keys, unknown, f = output_frames(out_path)
    if f is None:
        return ["the output is not a file mutagen reads"]
    flat = [json.dumps(k, ensure_ascii=False) for k in keys]
    whole = carried_as_it_is(entry, os.path.dirname(os.path.dirname(out_path)), out_path)
    level_ids = ("RVA", "RVA2", "RVAD")
    for t, frames in enumerate(entry["tags"]):
        for fr in frames:
            key = fr["key"]
            want = json.dumps(key, ensure_ascii=False)
            present = want in flat
            if fr["level"]:
                if whole or present or any(k[0] == key[0] and (len(key) < 2 or k[1:2] == key[1:2]) for k in keys) or (
                        key[0] in level_ids and any(k[0] in level_ids for k in keys)):
                    problems.append("a frame of the old level is in the output: %s" % want)
                problems += level_checks(entry, report, key, want)
                continue
            if present or whole:
                continue
            if chunk_named(entry, report):
                continue
            if entry["encrypted"] and fr["key"] == list(SPECIAL):
                # Kept as bytes (mutagen cannot decrypt it) or named.
                if any(u[:4] == b"TXXX" for u in unknown) or named(report, ["TXXX", "encrypted"]):
                    continue
            if named(report, frame_words(key)):
                continue
            problems.append("frame %s of tag %d is neither in the output nor named" % (want, t + 1))
    if entry["placement"] == "mp3-ape-v1":
        ape = ape_of(out_path)
        for k, v in entry["ape"]:
            level = k.startswith("REPLAYGAIN")
            if level and k.upper() in ape:
                problems.append("the APE item %s of the old level is in the output" % k)
            elif not level and ape.get(k.upper()) != v and not named(report, [k]):
                problems.append("the APE item %s=%s is neither in the output nor named" % (k, v))
        v1 = id3v1_of(out_path)
        for k, v in entry["v1"].items():
            if (v1 or {}).get(k) != v and not named(report, [k, "ID3v1"]):
                problems.append("the ID3v1 field %s=%s is neither in the output nor named" % (k, v))
    return problems


def check_other_container(entry, report, out_path):
    """Into FLAC: the mapped frames as Vorbis comments and pictures, the rest named."""
    problems = []
    fields, pictures = flac_fields(out_path)
    for t, frames in enumerate(entry["tags"]):
        for fr in frames:
            key = fr["key"]
            want = json.dumps(key, ensure_ascii=False)
            text = json.dumps(fields, ensure_ascii=False)
            if fr["level"]:
                for word in ("REPLAYGAIN", "ITUNNORM", "RVA"):
                    if word in text.upper():
                        problems.append("a tag of the old level is in the output: %s" % word)
                problems += level_checks(entry, report, key, want)
                continue
            if fr["kind"] == "apic":
                if key[2] in pictures:
                    continue
            elif key[0] in MAPPED:
                if key[1] in fields.get(MAPPED[key[0]], []):
                    continue
            elif key[0] == "COMM" and not key[1]:
                if key[2] in fields.get("COMMENT", []):
                    continue
            if chunk_named(entry, report):
                continue
            if named(report, frame_words(key) + [MAPPED.get(key[0], "")] + ([key[1]] if key[0] == "TXXX" else [])):
                continue
            problems.append("frame %s of tag %d is neither mapped nor named" % (want, t + 1))
    if entry["placement"] == "mp3-ape-v1":
        for k, v in entry["ape"] + list(entry["v1"].items()):
            if k.startswith("REPLAYGAIN"):
                continue
            values = fields.get(k.upper(), [])
            if v in values:
                continue
            if named(report, [k]):
                continue
            problems.append("the %s value %s=%s is neither mapped nor named" % (
                "APE" if [k, v] in entry["ape"] else "ID3v1", k, v))
    return problems


def process(host, directory, entry, into):
    src = os.path.join(directory, entry["file"])
    stem = os.path.splitext(entry["file"])[0]
    ext = os.path.splitext(entry["file"])[1] if into == "same" else ".flac"
    out = os.path.join(directory, "out", stem + ("" if into == "same" else "-into") + ext)
    report_path = out + ".json"
    r = subprocess.run([host, "process", src, out, "--json", report_path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    label = entry["file"] + (" -> " + os.path.basename(out) if into != "same" else "")
    if r.returncode != 0:
        return label, ["the host failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace").strip())]
    report = json.load(open(report_path))["files"][0].get("metadata", {})
    try:
        problems = (check_same_container if into == "same" else check_other_container)(entry, report, out)
    except Exception as e:  # an output the reader cannot read is a failure of the file
        problems = ["the output cannot be read back: %r" % e]
    if problems:
        problems.append("report: %s" % json.dumps(report, ensure_ascii=False))
    return label, problems


def check_windows(entry, report, out_path):
    """The Windows host's WAV into WAV: it cannot render a tag again, so an id3
    chunk goes as it is where its tag holds no frames of the old level and is
    otherwise named, saying which (every layout read; only a compressed or
    encrypted TXXX or COMM leaves a tag unread)."""
    problems = []
    keys, _, _ = output_frames(out_path)
    flat = [json.dumps(k, ensure_ascii=False) for k in keys]
    named_chunk = [p for p in report.get("notCarried", []) if "'id3 '" in p]
    frames = [fr for tag in entry["tags"] for fr in tag]
    level = any(fr["level"] for fr in frames)
    unreadable = entry["layout"] in ("compressed", "compressed-size-wrong", "encrypted")
    if entry["cut"]:
        if not named_chunk:
            problems.append("the id3 chunk cut short is not named")
    elif level:
        if not any("holds tags of the old level" in p for p in named_chunk):
            problems.append("the id3 chunk with frames of the old level is not named for them")
    elif unreadable:
        if not named_chunk:
            problems.append("the id3 chunk with a TXXX the host cannot read is not named")
    elif not carried_as_it_is(entry, os.path.dirname(os.path.dirname(out_path)), out_path):
        for fr in frames:
            want = json.dumps(fr["key"], ensure_ascii=False)
            if want not in flat:
                problems.append("frame %s is not in the output" % want)
    if any(k[0] in ("RVA", "RVA2", "RVAD") or (len(k) > 1 and k[1] in ("REPLAYGAIN_TRACK_GAIN", "iTunNORM"))
           for k in keys):
        problems.append("a frame of the old level is in the output")
    return problems


def process_windows(command, directory, entry):
    """The Windows host (`command`: the emulator, then the host) in `directory`,
    on names relative to it."""
    out = os.path.join("out", entry["file"])
    run = lambda: subprocess.run(command + ["process", entry["file"], out, "--json", out + ".json"], cwd=directory,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    r = run()
    if r.returncode != 0 and not r.stderr.strip() and not r.stdout.strip():
        # The host says why whenever it fails: a run that printed nothing at
        # all never got to it (a Wine start that failed, about one in a few
        # hundred here). Once more, said.
        print("note: %s: the emulator gave status %d and no word; run again" % (entry["file"], r.returncode))
        r = run()
    if r.returncode != 0:
        return entry["file"], ["the host failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace").strip())]
    report = json.load(open(os.path.join(directory, out + ".json")))["files"][0].get("metadata", {})
    problems = check_windows(entry, report, os.path.join(directory, out))
    if problems:
        problems.append("report: %s" % json.dumps(report, ensure_ascii=False))
    return entry["file"], problems


def check(host, directory, verbose=False, emulator=None):
    """`emulator` (a list, empty for none) makes `host` the Windows host: the
    WAV files alone, into WAV."""
    manifest = json.load(open(os.path.join(directory, "manifest.json")))
    os.makedirs(os.path.join(directory, "out"), exist_ok=True)
    if emulator is not None:
        jobs = [e for e in manifest if e["file"].endswith(".wav")]
        run_one = lambda e: process_windows(emulator + [os.path.abspath(host)], directory, e)  # noqa: E731
    else:
        jobs = [(e, "same") for e in manifest] + [(e, "other") for e in manifest]
        run_one = lambda job: process(host, directory, *job)  # noqa: E731
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for label, problems in pool.map(run_one, jobs):
            if problems:
                failed.append(label)
                print("FAIL %s" % label)
                for p in problems if verbose else problems[:3]:
                    print("    " + p)
            elif verbose:
                print("ok   %s" % label)
    print("%d files, %d runs, %d failed" % (len(manifest), len(jobs), len(failed)))
    return 1 if failed else 0


# The seeds of the tag fuzzers: files of each placement, in the layouts
# TagLib reads wrongly by itself, and tags alone for the chunk readers.
SEED_FILES = ("v22-unsync-mp3-front.mp3", "v23-extended-crc-mp3-front.mp3", "v24-footer-mp3-end.mp3",
              "v24-unsync-header-only-mp3-two-tags.mp3", "v23-compressed-wav-chunk.wav",
              "v24-frame-unsync-length-aiff-chunk.aiff", "v23-encrypted-mp3-ape-v1.mp3",
              "v24-grouped-mp3-front-and-end.mp3", "v24-compressed-size-wrong-mp3-front.mp3",
              "v23-extended-wav-two-chunks.wav")
SEED_TAGS = ((2, "unsync"), (3, "extended-unsync"), (4, "extended-restrictions"), (4, "unsync-header-only"),
             (3, "grouped"), (4, "encrypted"), (4, "footer"), (3, "compressed"))


def seeds(corpus):
    """Writes the seeds into `corpus` (fuzz/corpus): fuzz_tag_library's first
    byte chooses the container, fuzz_tag_chunks' the reader (0: ID3v2)."""
    directory = tempfile.mkdtemp(prefix="id3-seeds-")
    try:
        generate(directory)
        container = {"mp3": 2, "wav": 3, "aiff": 4}
        for name in SEED_FILES:
            data = open(os.path.join(directory, name), "rb").read()
            with open(os.path.join(corpus, "tag_library", "layout-" + name + ".bin"), "wb") as f:
                f.write(bytes([container[name.rsplit(".", 1)[1]]]) + data)
        for version, layout in SEED_TAGS:
            tag = render_tag(version, frames_for(version), LAYOUTS[layout])
            name = "layout-v2%d-%s.id3" % (version, layout)
            with open(os.path.join(corpus, "tag_chunks", name), "wb") as f:
                f.write(b"\0" + tag)
            with open(os.path.join(corpus, "id3_level_frames", name), "wb") as f:
                f.write(tag)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main(argv):
    verbose = "-v" in argv
    argv = [a for a in argv if a != "-v"]
    if argv[1] == "generate":
        generate(argv[2])
        return 0
    if argv[1] == "seeds":
        seeds(argv[2])
        return 0
    if argv[1] == "check":
        return check(argv[2], argv[3], verbose)
    if argv[1] in ("run", "run-windows"):
        emulator = argv[argv.index("--") + 1:] if argv[1] == "run-windows" else None
        argv = argv[:argv.index("--")] if "--" in argv else argv
        keep = argv[argv.index("--keep") + 1] if "--keep" in argv else None
        directory = keep or tempfile.mkdtemp(prefix="id3-layouts-")
        try:
            generate(directory)
            return check(argv[2], directory, verbose, emulator)
        finally:
            if not keep:
                shutil.rmtree(directory, ignore_errors=True)
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
