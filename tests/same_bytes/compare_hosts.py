#!/usr/bin/python3
"""The Windows host against the Linux host, on the same WAV inputs and options.

    compare_hosts.py CASE --linux build/native/targeton --windows targeton.exe -- EMULATOR...

Each case writes its inputs into a fresh directory, runs both hosts there with
the same arguments and compares what they give: the output files byte for byte
(a float file's PEAK timestamp aside), the JSON reports field for field (the
time spent, and loudness, which the Windows build does not measure, aside), the
summaries line for line (the speed aside), the exit status, and for a refusal
the message and that nothing was written.
"""
import argparse
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

PCM_GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def samples(frames, channels, level=0.3, rise=1.0, period=0.01):
    """A tone per channel whose level rises over the file (so gains change block by block)."""
    for i in range(frames):
        for c in range(channels):
            yield level * math.sin(i * period * (c + 1)) * (1 + rise * i / max(frames, 1))


def encode(values, encoding):
    out = bytearray()
    for v in values:
        if encoding == "pcm16":
            out += struct.pack("<h", max(-32768, min(32767, int(round(v * 32767)))))
        elif encoding == "pcm24":
            out += struct.pack("<i", max(-8388608, min(8388607, int(round(v * 8388607)))))[:3]
        elif encoding == "float":
            out += struct.pack("<f", v)
        else:
            out += struct.pack("<d", v)
    return bytes(out)


def chunk(cid, payload):
    return cid + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def wav(encoding, channels, frames=10000, rate=44100, extensible=None, before=b"", after=b"", values=None,
        channels_claimed=None, data_claim=None, riff_claim=None, cut=None):
    """A WAV file's bytes. `extensible`: (valid bits, channel mask). `before`/`after`: chunks around the data."""
    bits = {"pcm16": 16, "pcm24": 24, "float": 32, "double": 64}[encoding]
    tag = 1 if encoding.startswith("pcm") else 3
    ch = channels_claimed or channels
    align = ch * bits // 8
    data = encode(values if values is not None else samples(frames, ch), encoding)
    if extensible:
        valid, mask = extensible
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, ch, rate, rate * align, align, bits, 22, valid, mask)
        fmt += struct.pack("<H", tag) + PCM_GUID_TAIL
    else:
        fmt = struct.pack("<HHIIHH", tag, ch, rate, rate * align, align, bits)
    data_chunk = b"data" + struct.pack("<I", len(data) if data_claim is None else data_claim) + data
    if len(data) % 2:
        data_chunk += b"\0"
    body = b"WAVE" + chunk(b"fmt ", fmt) + before + data_chunk + after
    whole = b"RIFF" + struct.pack("<I", len(body) if riff_claim is None else riff_claim) + body
    return whole[:cut] if cut else whole


def bext(version=2):
    payload = bytearray(602)
    payload[0:11] = b"Description"
    payload[346:348] = struct.pack("<H", version)
    payload[412:422] = struct.pack("<5h", -2300, 500, -100, -1800, -2000)
    return chunk(b"bext", bytes(payload))


def id3(frames):
    """An ID3v2.3 tag of (id, payload) frames, as an `id3 ` chunk."""
    body = b"".join(fid + struct.pack(">IH", len(p), 0) + p for fid, p in frames) + bytes(10)
    size = len(body)
    synchsafe = bytes([size >> 21 & 0x7F, size >> 14 & 0x7F, size >> 7 & 0x7F, size & 0x7F])
    return chunk(b"id3 ", b"ID3\x03\x00\x00" + synchsafe + body)


ID3_PLAIN = id3([(b"TIT2", b"\x00A title"), (b"TXXX", b"\x00ARTISTS\x00Ann")])
ID3_OLD_LEVEL = id3([(b"TIT2", b"\x00A title"), (b"TXXX", b"\x00REPLAYGAIN_TRACK_GAIN\x00-6.00 dB")])
INFO = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"A title\0") + chunk(b"IART", b"Someone\0"))
SPECIALS = [float("nan"), float("inf"), -float("inf"), 2.5, -3.0, 0.5, 1e-300, -0.0]

# Each case: its input files, and the command lines both hosts run on them.
CASES = {}


def case(name, inputs, *runs):
    CASES[name] = (inputs, runs)


for encoding in ("pcm16", "pcm24", "float"):
    for channels, word in ((1, "mono"), (2, "stereo")):
        name = f"{encoding}_{word}"
        case(name, {"in.wav": wav(encoding, channels, frames=20000)},
             ["process", "in.wav", "out.wav", "--json", "report.json"],
             ["process", "in.wav", "loud.wav", "-l", "+3dB", "-r", "-12dB"],
             ["analyze", "in.wav", "-l", "95", "--json", "analysis.json"],
             ["process", "in.wav", "fixed.wav", "--gain", "fixed", "-T", "90", "--json", "fixed.json"],
             ["process", "in.wav", "same.wav", "--gain", "fixed", "--same-gain", "-T", "90", "--json", "same.json"])
case("formats", {"in.wav": wav("pcm24", 2, frames=9000)},
     *[["process", "in.wav", f"to-{f}.wav", "--format", f, "-l", "150", "--json", f"{f}.json"]
       for f in ("pcm16", "pcm24", "float", "double")])
case("float_beyond_full_scale", {"in.wav": wav("float", 2, values=list(samples(6000, 2, level=1.5)) + SPECIALS * 2)},
     ["process", "in.wav", "same.wav", "--json", "same.json"],
     ["process", "in.wav", "pcm16.wav", "--format", "pcm16", "-l", "200", "--json", "pcm16.json"],
     ["process", "in.wav", "pcm24.wav", "--format", "pcm24", "-l", "200", "--json", "pcm24.json"],
     ["process", "in.wav", "bypass.wav", "--format", "pcm16", "--bypass"])
# More channels: a stream of the plug-in for each pair of the layout, the
# mask kept (and given for the count where the input states none).
case("surround", {"s51.wav": wav("pcm16", 6, frames=9000, extensible=(16, 0x3F)),
                  "side.wav": wav("pcm24", 6, frames=9000, extensible=(20, 0x60F)),
                  "s71.wav": wav("float", 8, frames=9000, extensible=(32, 0x63F)),
                  "three.wav": wav("pcm16", 3, frames=9000)},
     ["process", "s51.wav", "s51-out.wav", "--json", "s51.json"],
     ["process", "s51.wav", "lr.wav", "-l", "90", "-r", "70", "--json", "lr.json"],
     ["process", "side.wav", "side-out.wav", "--channel-targets", "FL=80,FR=80,FC=70,LFE=50,SL=60,SR=60",
      "--json", "side.json"],
     ["process", "s71.wav", "s71-out.wav", "--channel-targets", "80,80,70,50,60,60,90,90", "--json", "s71.json"],
     ["process", "three.wav", "three-out.wav", "--format", "pcm24", "--json", "three.json"],
     ["process", "s51.wav", "fixed.wav", "--gain", "fixed", "-T", "90", "--json", "fixed.json"],
     ["process", "s51.wav", "same.wav", "--gain", "fixed", "--same-gain", "-T", "90", "--json", "same.json"],
     ["analyze", "side.wav", "--json", "analysis.json"])
def twenty_bits(extensible):
    """24-bit samples whose format chunk states 20 bits per sample (as some writers put the valid bits there)."""
    data = wav("pcm24", 2, frames=3000, extensible=(0, 0x3) if extensible else None)
    at = 12 + 8 + 14  # wBitsPerSample
    return data[:at] + struct.pack("<H", 20) + data[at + 2:]


case("twenty_bits", {"plain.wav": twenty_bits(False), "extensible.wav": twenty_bits(True)},
     ["process", "plain.wav", "plain-out.wav", "--json", "plain.json"],
     ["process", "extensible.wav", "extensible-out.wav", "--json", "extensible.json"])
case("extensible", {"s24.wav": wav("pcm24", 2, extensible=(20, 0x3)), "m16.wav": wav("pcm16", 1, extensible=(12, 0x4)),
                    "f32.wav": wav("float", 2, extensible=(32, 0x60))},
     ["process", "s24.wav", "s24-out.wav", "--json", "s24.json"],
     ["process", "s24.wav", "s24-16.wav", "--format", "pcm16"],
     ["process", "s24.wav", "s24-float.wav", "--format", "float"],
     ["process", "m16.wav", "m16-out.wav", "--json", "m16.json"],
     ["process", "f32.wav", "f32-out.wav", "--format", "pcm24", "--json", "f32.json"],
     ["analyze", "s24.wav", "m16.wav", "f32.wav", "-j", "1", "--json", "analysis.json"])
case("chunks", {"in.wav": wav("pcm16", 2, before=INFO + bext() + chunk(b"JUNK", bytes(28)) + chunk(b"abcd", b"odd") +
                              ID3_PLAIN,
                              after=chunk(b"cue ", struct.pack("<I", 0)))},
     ["process", "in.wav", "out.wav", "--json", "report.json"],
     ["process", "in.wav", "bare.wav", "--no-metadata", "--json", "bare.json"],
     ["process", "in.wav", "pcm24.wav", "--format", "pcm24", "--json", "pcm24.json"])
def partial_frame():
    """A stereo 16-bit file whose sound ends in half a frame."""
    data = encode(samples(1000, 2), "pcm16") + b"\x01\x02"
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


case("shapes", {"odd.wav": wav("pcm24", 1, frames=3333), "empty.wav": wav("float", 2, frames=0),
                "partial.wav": partial_frame(),
                "silent.wav": wav("pcm16", 2, values=[0.0] * 5000), "short.wav": wav("pcm16", 1, frames=1)},
     ["process", "odd.wav", "odd-out.wav"],
     ["process", "empty.wav", "empty-out.wav", "--json", "empty.json"],
     ["process", "silent.wav", "silent-out.wav", "--json", "silent.json"],
     ["process", "short.wav", "short-out.wav", "-l", "0"],
     ["process", "partial.wav", "partial-out.wav", "--json", "partial.json"],
     # A float file as the host wrote it (fact, PEAK) through the host again.
     ["process", "odd.wav", "odd-float.wav", "--format", "float", "-l", "120"],
     ["process", "odd-float.wav", "again.wav", "--json", "again.json"])
case("batch", {"a.wav": wav("pcm16", 2, frames=5000), "b.wav": wav("pcm24", 1, frames=7000)},
     ["process", "a.wav", "b.wav", "-o", "outs", "--json", "batch.json", "-j", "1"],
     ["analyze", "a.wav", "b.wav", "-j", "1", "--json", "analysis.json"])

# Albums: the inputs of a directory, one running peak through them or one
# fixed gain for them all.
ALBUM = ["live/a.wav", "live/b.wav", "other/c.wav"]
case("albums", {"live/a.wav": wav("pcm16", 2, frames=9000), "live/b.wav": wav("pcm16", 2, values=list(samples(5000, 2, level=0.45))),
                "other/c.wav": wav("float", 1, frames=7000)},
     ["process", *ALBUM, "-o", "running", "--album", "-j", "1", "--json", "running.json"],
     ["process", *ALBUM, "-o", "fixed", "--album", "--gain", "fixed", "-j", "2", "--json", "fixed.json"],
     ["process", *ALBUM, "-o", "same", "--album", "--gain", "fixed", "--same-gain", "-T", "90", "--json", "same.json"])

# Lists of inputs (CRLF lines; NUL-separated) and a JSON Lines log, resumed.
case("lists", {"a.wav": wav("pcm16", 2, frames=5000), "b.wav": wav("float", 1, frames=7000),
               "list.txt": b"a.wav\r\n\r\nb.wav\n", "list0": b"b.wav\0a.wav\0"},
     ["process", "--files-from", "list.txt", "-o", "outs", "--json-lines", "log.jsonl", "-j", "1"],
     ["process", "--files-from", "list0", "-0", "-o", "outs", "--skip-existing", "--json-lines",
      "log.jsonl", "-j", "1"],
     ["analyze", "--files-from", "list0", "-0", "--json-lines", "analysis.jsonl", "-j", "1"])

case("presets", {"in.wav": wav("pcm16", 2, frames=8000), "presets.ini": b"[Vocals]\r\nTargL=90\r\nTargR=70\r\nLochCh=0\r\n"},
     ["process", "in.wav", "ini.wav", "--ini", "presets.ini", "--section", "Vocals", "--json", "ini.json"],
     ["process", "in.wav", "locked.wav", "--ini", "presets.ini", "--section", "vocals", "--lock", "-l", "60"],
     ["analyze", "in.wav", "--ini", "presets.ini", "--section", "Vocals", "--json", "analysis.json"])


def piped(args, stdin=None, stdout=None):
    """A run with one of the case's inputs sent into standard input (a pipe), and
    standard output (a pipe) kept as a file of the case."""
    return {"args": args, "stdin": stdin, "stdout": stdout}


# Standard input and output as pipes: a WAV stream read as it comes, sizes
# "to the end" (0xFFFFFFFF, 0, 0x7FFFF000) read to its end, chunks before the
# sound carried and bytes after it named; a WAV stream written with sizes
# 0xFFFFFFFF and no PEAK chunk.
case("streams", {"m16.wav": wav("pcm16", 1, frames=5001),
                 "sf.wav": wav("float", 2, frames=7000, before=INFO),
                 "open.wav": wav("pcm16", 2, frames=6000, data_claim=0xFFFFFFFF, riff_claim=0xFFFFFFFF),
                 "zero.wav": wav("float", 1, frames=3000, data_claim=0, riff_claim=0),
                 "ffmpeg.wav": wav("pcm24", 2, frames=2500, data_claim=0x7FFFF000, riff_claim=0x7FFFF000),
                 "after.wav": wav("pcm24", 2, frames=4000, after=chunk(b"cue ", struct.pack("<I", 0))),
                 "odd.wav": wav("pcm24", 1, frames=3333), "empty.wav": wav("float", 2, frames=0)},
     piped(["process", "-", "m16-out.wav", "--json", "m16.json"], stdin="m16.wav"),
     piped(["process", "-", "sf-out.wav", "--json", "sf.json"], stdin="sf.wav"),
     piped(["process", "-", "open-out.wav", "--json", "open.json"], stdin="open.wav"),
     piped(["process", "-", "zero-out.wav"], stdin="zero.wav"),
     piped(["process", "-", "ffmpeg-out.wav", "--format", "pcm16"], stdin="ffmpeg.wav"),
     piped(["process", "-", "after-out.wav", "--json", "after.json"], stdin="after.wav"),
     piped(["process", "m16.wav", "-", "-t", "wav"], stdout="m16-piped.wav"),
     piped(["process", "sf.wav", "-", "-t", "wav", "-l", "120"], stdout="sf-piped.wav"),
     piped(["process", "odd.wav", "-", "-t", "wav", "--format", "float"], stdout="odd-piped.wav"),
     piped(["process", "empty.wav", "-", "-t", "wav"], stdout="empty-piped.wav"),
     # Clipped into the stream: the warnings on standard error name standard output.
     piped(["process", "-", "-", "-t", "wav", "--format", "pcm16", "-l", "200"], stdin="sf.wav",
           stdout="clipped-piped.wav"),
     piped(["process", "-", "-", "-t", "wav", "--format", "float"], stdin="open.wav", stdout="open-piped.wav"),
     piped(["process", "-", "-", "-t", "wav"], stdin="sf.wav", stdout="sf-both.wav"),
     piped(["process", "-", "-", "-t", "wav", "--format", "pcm24"], stdin="zero.wav", stdout="zero-piped.wav"),
     piped(["analyze", "-", "--json", "-"], stdin="open.wav", stdout="open-analysis.json"),
     piped(["analyze", "-", "--json", "-"], stdin="sf.wav", stdout="sf-analysis.json"))

# Refusals: the same exit status on both, nothing written, and the message
# (the Linux host's words, where the Windows one gives the same).
REFUSALS = [
    # name, inputs, arguments, files that must not exist afterwards, whether the message is the same
    ("riff_cut", {"in.wav": wav("pcm16", 2, cut=30000)}, ["process", "in.wav", "out.wav"], ["out.wav"], True),
    ("data_cut", {"in.wav": wav("pcm16", 2, data_claim=90000, riff_claim=None)}, ["process", "in.wav", "out.wav"],
     ["out.wav"], True),
    ("header_cut", {"in.wav": wav("pcm16", 2, cut=30)}, ["process", "in.wav", "out.wav"], ["out.wav"], True),
    ("empty_file", {"in.wav": b""}, ["process", "in.wav", "out.wav"], ["out.wav"], True),
    ("no_such_input", {}, ["process", "missing.wav", "out.wav"], ["out.wav"], True),
    ("output_is_input", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "in.wav"], [], True),
    ("report_is_input", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--json", "in.wav"],
     ["out.wav"], True),
    ("batch_collision", {"a.wav": wav("pcm16", 1), "sub/a.wav": wav("pcm16", 1)},
     ["process", "a.wav", "sub/a.wav", "-o", "outs"], ["outs/a.wav"], True),
    ("directory_output", {"in.wav": wav("pcm16", 1), "dir.wav/keep": b"x"}, ["process", "in.wav", "dir.wav"], [], True),
    ("no_directory", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "nowhere/out.wav"], [], False),
    ("no_report_directory", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--json", "nowhere/r.json"],
     ["out.wav"], True),
    ("two_format_chunks", {"in.wav": wav("pcm16", 2, before=chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)))},
     ["process", "in.wav", "out.wav"], ["out.wav"], True),
    ("two_sound_chunks", {"in.wav": wav("pcm16", 2, after=chunk(b"LIST", b"INFO") + chunk(b"data", bytes(40)))},
     ["process", "in.wav", "out.wav"], ["out.wav"], True),
    ("unknown_extension", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.xyz"], ["out.xyz"], False),
    ("not_a_sound_file", {"in.wav": b"hello, world\n" * 10}, ["process", "in.wav", "out.wav"], ["out.wav"], False),
    ("unread_encoding", {"in.wav": wav("pcm16", 2)[:20] + struct.pack("<H", 0x1234) + wav("pcm16", 2)[22:]},
     ["process", "in.wav", "out.wav"], ["out.wav"], False),
    # Into standard input (the last field: the input sent there).
    ("stream_cut", {"in.wav": wav("pcm16", 2, frames=4000, cut=9000)}, ["process", "-", "out.wav"], ["out.wav"], True,
     "in.wav"),
    ("stream_header_cut", {"in.wav": wav("pcm16", 2, cut=30)}, ["process", "-", "out.wav"], ["out.wav"], True,
     "in.wav"),
    # More channels go as an extensible WAV, which libsndfile writes into no pipe.
    ("surround_channel_targets", {"in.wav": wav("pcm16", 6, extensible=(16, 0x3F))},
     ["process", "in.wav", "out.wav", "--channel-targets", "FL=80,XX=70"], ["out.wav"], True),
    ("surround_to_stream", {"in.wav": wav("pcm16", 6, extensible=(16, 0x3F))}, ["process", "in.wav", "-", "-t", "wav"],
     [], True),
    ("stream_cut_to_stream", {"in.wav": wav("float", 1, frames=4000, cut=9000)}, ["process", "-", "-", "-t", "wav"],
     [], True, "in.wav"),
    # libsndfile (the Linux host's writer) writes no extensible WAV into a pipe.
    ("extensible_to_stream", {"in.wav": wav("pcm24", 2, extensible=(20, 0x3))}, ["process", "in.wav", "-", "-t", "wav"],
     [], True),
]


# What the Windows build refuses where the Linux one does not (or says so in
# its own words): name, inputs, arguments, exit status, a phrase of the
# message, files that must not exist afterwards.
WINDOWS_REFUSALS = [
    ("plot", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--plot", "p.png"], 2,
     "--plot: this Windows build draws no pictures", ["out.wav", "p.png"]),
    ("loudness", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--loudness"], 2,
     "--loudness: this Windows build measures no loudness", ["out.wav"]),
    ("rate", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--rate", "48000"], 2,
     "--rate: this Windows build writes WAV only, at the input's rate", ["out.wav"]),
    ("quality", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--quality", "8"], 2,
     "--quality: this Windows build writes WAV only", ["out.wav"]),
    ("bitrate", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.wav", "--bitrate", "128"], 2,
     "--bitrate: this Windows build writes WAV only", ["out.wav"]),
    ("write_protected", {"in.wav": wav("pcm16", 1), "ro.wav": wav("pcm24", 1)}, ["process", "in.wav", "ro.wav"], 1,
     "ro.wav: the file is write-protected", []),
    ("output_is_input_in_another_case", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "IN.WAV"], 1,
     "IN.WAV: the output would overwrite an input (in.wav)", []),
    ("device_output", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "NUL", "-t", "wav"], 1,
     "NUL: a device, not a file that can be replaced", []),
    ("other_container", {"in.wav": wav("pcm16", 1)}, ["process", "in.wav", "out.flac"], 2,
     "this Windows build reads and writes WAV only", ["out.flac"]),
    ("eight_bit", {"in.wav": wav("pcm16", 1)[:34] + struct.pack("<H", 8) + wav("pcm16", 1)[36:]},
     ["process", "in.wav", "out.wav"], 1, "its encoding is not one the host reads", ["out.wav"]),
]


def run(command, cwd, stdin=None, raw=False):
    """Exit status, standard output (bytes with `raw`) and standard error; `stdin`: bytes sent through a pipe."""
    p = subprocess.run(command, cwd=cwd, capture_output=True, timeout=240, input=stdin)
    return p.returncode, p.stdout if raw else p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def write_inputs(directory, inputs):
    for name, data in inputs.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def without_peak_time(data):
    """The file with its PEAK chunk's timestamp (the time of writing) zeroed."""
    data = bytearray(data)
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack_from("<I", data, at + 4)[0]
        if data[at:at + 4] == b"PEAK" and size >= 8:
            data[at + 12:at + 16] = bytes(4)
        if data[at:at + 4] == b"data":
            break
        at += 8 + size + (size & 1)
    return bytes(data)


def chunk_list(data):
    ids, at = [], 12
    while at + 8 <= len(data):
        size = struct.unpack_from("<I", data, at + 4)[0]
        ids.append((data[at:at + 4].decode("latin-1"), size))
        at += 8 + size + (size & 1)
    return ids


def comparable_report(report):
    """A report without what differs by design: the time spent, and loudness (not measured on Windows)."""
    report = json.loads(json.dumps(report))
    for f in report["files"]:
        f.pop("processingSeconds", None)
        f.pop("loudness", None)
        for side in ("input", "output"):
            if f.get(side):
                f[side]["path"] = f[side]["path"].replace("\\", "/")
    return report


def same_report(a, b, path=""):
    """Where two reports differ: "" when they are the same. The dB figures are
    20 log10 of the same factors; each C library's log10 may give them one
    unit in the last place apart, so they may differ by that much."""
    if isinstance(a, dict) and isinstance(b, dict):
        if sorted(a) != sorted(b):
            return f"{path}: keys {sorted(a)} / {sorted(b)}"
        for k in a:
            d = same_report(a[k], b[k], f"{path}.{k}")
            if d:
                return d
        return ""
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} / {len(b)} items"
        for i, (x, y) in enumerate(zip(a, b)):
            d = same_report(x, y, f"{path}[{i}]")
            if d:
                return d
        return ""
    if path.endswith("Db") and isinstance(a, float) and isinstance(b, float):
        return "" if abs(a - b) <= 4 * math.ulp(max(abs(a), abs(b))) else f"{path}: {a!r} / {b!r}"
    return "" if a == b and type(a) is type(b) else f"{path}: {a!r} / {b!r}"


HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "docs", "report.schema.json")
VALIDATOR = os.path.join(HERE, "..", "validate_report.py")


def windows_report_is_sound(report, failures, where, path):
    """The schema holds for the Windows report, and it measures no loudness."""
    p = subprocess.run(["/usr/bin/python3", VALIDATOR, SCHEMA, path], capture_output=True, text=True)
    if p.returncode != 0:
        failures.append(f"{where}: the report does not hold to the schema: {p.stdout.strip()} {p.stderr.strip()}")
    for f in report["files"]:
        if f.get("loudness") is not None:
            failures.append(f"{where}: the Windows report gives loudness, which that build does not measure")


def comparable_summary(text):
    """The summary without the speed and loudness (not measured on Windows); a NaN's sign as
    printf shows it is the C library's ("-nan" in glibc, "nan" in msvcrt)."""
    return [line.replace("\\", "/").replace("-nan", "nan").replace("+nan", "nan") for line in text.splitlines()
            if "real time" not in line and not line.lstrip().startswith("loudness")]


def all_files(directory):
    found = {}
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory).replace("\\", "/")] = path
    return found


def compare_case(name, linux, windows, emulator, failures):
    inputs, runs = CASES[name]
    with tempfile.TemporaryDirectory(prefix=f"same-bytes-{name}-") as top:
        dirs = {}
        for host in ("linux", "windows"):
            dirs[host] = os.path.join(top, host)
            os.makedirs(dirs[host])
            write_inputs(dirs[host], inputs)
        for step in runs:
            if isinstance(step, list):
                step = piped(step)
            args = step["args"]
            where = f"{name}: {' '.join(args)}"
            stdin = inputs[step["stdin"]] if step["stdin"] else None
            raw = step["stdout"] is not None
            lin = run([linux] + args, dirs["linux"], stdin, raw)
            win = run(emulator + [windows] + args, dirs["windows"], stdin, raw)
            if lin[0] != win[0]:
                failures.append(f"{where}: exit status {lin[0]} on Linux, {win[0]} on Windows ({win[2].strip()})")
                continue
            if lin[0] != 0:
                failures.append(f"{where}: both failed: {lin[2].strip()} / {win[2].strip()}")
                continue
            if raw:
                # Standard output is a file of the case; the summary went to standard error.
                for host, result in (("linux", lin), ("windows", win)):
                    with open(os.path.join(dirs[host], step["stdout"]), "wb") as f:
                        f.write(result[1])
                if comparable_summary(lin[2]) != comparable_summary(win[2].replace("\r\n", "\n")):
                    failures.append(f"{where}: the summaries on standard error differ:\n{lin[2]}\n---\n{win[2]}")
                continue
            if comparable_summary(lin[1]) != comparable_summary(win[1]):
                failures.append(f"{where}: the summaries differ:\n{lin[1]}\n---\n{win[1]}")
            if lin[2] != win[2].replace("\r\n", "\n").replace("\\", "/"):
                failures.append(f"{where}: standard error differs:\n{lin[2]}\n---\n{win[2]}")
        if name == "presets":
            # The same preset from the system's registry: the same bytes as from the INI file.
            key = f"Software\\Targeton\\SameBytes{os.getpid()}"
            for args in (["preset", "convert", "--ini", "presets.ini", "--section", "Vocals", "--to-registry", key],
                         ["process", "in.wav", "registry.wav", "--registry", key]):
                code, _, err = run(emulator + [windows] + args, dirs["windows"])
                if code != 0:
                    failures.append(f"{name}: {' '.join(args)}: exit status {code}: {err.strip()}")
            with open(os.path.join(dirs["linux"], "ini.wav"), "rb") as f:
                from_ini = f.read()
            registry = os.path.join(dirs["windows"], "registry.wav")
            if not os.path.exists(registry) or without_peak_time(open(registry, "rb").read()) != from_ini:
                failures.append(f"{name}: the preset from the registry does not give the INI preset's bytes")
            elif os.path.exists(registry):
                os.remove(registry)
        linux_files, windows_files = all_files(dirs["linux"]), all_files(dirs["windows"])
        if sorted(linux_files) != sorted(windows_files):
            failures.append(f"{name}: the files differ: {sorted(linux_files)} / {sorted(windows_files)}")
        for rel in sorted(set(linux_files) & set(windows_files)):
            if rel in inputs:
                continue
            with open(linux_files[rel], "rb") as f:
                a = f.read()
            with open(windows_files[rel], "rb") as f:
                b = f.read()
            if rel.endswith(".jsonl"):
                la, lb = a.decode().splitlines(), b.decode().splitlines()
                if len(la) != len(lb):
                    failures.append(f"{name}: {rel}: {len(la)} / {len(lb)} lines")
                for i, (x, y) in enumerate(zip(la, lb)):
                    difference = same_report(comparable_report({"files": [json.loads(x)]}),
                                             comparable_report({"files": [json.loads(y)]}))
                    if difference:
                        failures.append(f"{name}: {rel}: line {i + 1}: the lines differ at {difference}")
            elif rel.endswith(".json"):
                ra, rb = json.loads(a), json.loads(b)
                windows_report_is_sound(rb, failures, f"{name}: {rel}", windows_files[rel])
                difference = same_report(comparable_report(ra), comparable_report(rb))
                if difference:
                    failures.append(f"{name}: {rel}: the reports differ at {difference}")
            elif without_peak_time(a) != without_peak_time(b):
                first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                failures.append(f"{name}: {rel}: the bytes differ from byte {first} ({len(a)} / {len(b)} bytes; "
                                f"chunks {chunk_list(a)} / {chunk_list(b)})")


def compare_refusals(linux, windows, emulator, failures):
    for name, inputs, args, absent, same_message, *into_stdin in REFUSALS:
        stdin = inputs[into_stdin[0]] if into_stdin else None
        with tempfile.TemporaryDirectory(prefix=f"same-refusal-{name}-") as top:
            results = {}
            for host, command in (("linux", [linux]), ("windows", emulator + [windows])):
                d = os.path.join(top, host)
                os.makedirs(d)
                write_inputs(d, inputs)
                before = {rel: open(p, "rb").read() for rel, p in all_files(d).items()}
                results[host] = run(command + args, d, stdin)
                after = all_files(d)
                for rel in absent:
                    if rel in after:
                        failures.append(f"{name} ({host}): {rel} was written by a refused run")
                extra = sorted(set(after) - set(before))
                if extra:
                    failures.append(f"{name} ({host}): files left behind: {extra}")
                for rel, data in before.items():
                    if rel not in after or open(after[rel], "rb").read() != data:
                        failures.append(f"{name} ({host}): {rel} was changed")
            lin, win = results["linux"], results["windows"]
            if lin[0] == 0 or lin[0] != win[0]:
                failures.append(f"{name}: exit status {lin[0]} on Linux, {win[0]} on Windows")
            lines = [r[2].strip().replace("\\", "/") for r in (lin, win)]
            if not lines[1].startswith("targeton: ") or "\n" in lines[1]:
                failures.append(f"{name}: the Windows message is not one line starting with 'targeton: ': {lines[1]!r}")
            if same_message and lines[0] != lines[1]:
                failures.append(f"{name}: the messages differ:\n  {lines[0]}\n  {lines[1]}")


def check_windows_id3(windows, emulator, failures):
    """An ID3 tag with tags of the old level is named, not carried (the Linux build renders it again)."""
    with tempfile.TemporaryDirectory(prefix="windows-id3-") as d:
        write_inputs(d, {"in.wav": wav("pcm16", 1, before=ID3_OLD_LEVEL)})
        code, _, err = run(emulator + [windows, "process", "in.wav", "out.wav", "--json", "r.json"], d)
        if code != 0:
            failures.append(f"id3: exit status {code}: {err}")
            return
        with open(os.path.join(d, "out.wav"), "rb") as f:
            ids = [cid for cid, _ in chunk_list(f.read())]
        with open(os.path.join(d, "r.json")) as f:
            named = json.load(f)["files"][0]["metadata"]["notCarried"]
        if "id3 " in ids or not any("'id3 '" in n and "old level" in n for n in named):
            failures.append(f"id3: chunks {ids}, named {named}")


def check_windows_refusals(windows, emulator, failures):
    for name, inputs, args, status, phrase, absent in WINDOWS_REFUSALS:
        with tempfile.TemporaryDirectory(prefix=f"windows-refusal-{name}-") as d:
            write_inputs(d, inputs)
            if name == "write_protected":
                os.chmod(os.path.join(d, "ro.wav"), 0o444)
            before = all_files(d)
            code, _, err = run(emulator + [windows] + args, d)
            after = all_files(d)
            if code != status:
                failures.append(f"{name}: exit status {code}, not {status}: {err.strip()}")
            if phrase not in err or not err.startswith("targeton: ") or err.strip().count("\n"):
                failures.append(f"{name}: the message is not one line with '{phrase}': {err!r}")
            for rel in absent:
                if rel in after:
                    failures.append(f"{name}: {rel} was written by a refused run")
            if sorted(after) != sorted(before):
                failures.append(f"{name}: files changed: {sorted(before)} / {sorted(after)}")


def check_windows_closed_pipe(windows, emulator, failures):
    """Standard output closed by its reader: a failure in one line, never success
    (the Linux host is ended by SIGPIPE there)."""
    with tempfile.TemporaryDirectory(prefix="windows-closed-pipe-") as d:
        write_inputs(d, {"in.wav": wav("pcm16", 2, frames=400000)})
        p = subprocess.Popen(emulator + [windows, "process", "in.wav", "-", "-t", "wav"], cwd=d,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(100)
        p.stdout.close()
        err = p.stderr.read().decode("utf-8", "replace").strip()
        code = p.wait(timeout=240)
        if code != 1 or err != "targeton: -: the program reading it has stopped: check the command after the pipe":
            failures.append(f"closed pipe: exit status {code}, message {err!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", help="a case's name, or 'refusals'")
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    argv = sys.argv[1:]
    emulator = argv[argv.index("--") + 1:] if "--" in argv else []
    a = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    a.emulator = emulator
    if not os.access(a.linux, os.X_OK):
        print(f"{a.linux}: the Linux host is not built; build the native preset first "
              "(scripts/test.sh runs it before win32 and win64), or give -DTARGETON_NATIVE_BUILD_DIR")
        return 1
    failures = []
    if a.case == "refusals":
        compare_refusals(a.linux, a.windows, a.emulator, failures)
        check_windows_refusals(a.windows, a.emulator, failures)
        check_windows_id3(a.windows, a.emulator, failures)
        check_windows_closed_pipe(a.windows, a.emulator, failures)
    else:
        compare_case(a.case, a.linux, a.windows, a.emulator, failures)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
