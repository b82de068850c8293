#!/usr/bin/python3
"""Tag fixtures made, and tags read back, with mutagen: a writer and reader
independent of the one the player uses.

    tag_items.py make KIND AUDIO OUT   tags a copy of AUDIO as KIND into OUT
    tag_items.py dump FILE             prints every stored item, one a line
"""
import base64
import io
import shutil
import struct
import sys

import mutagen
import mutagen.id3 as id3
from mutagen.apev2 import APEv2, APEValue, BINARY, EXTERNAL
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm, AtomDataType

PNG = b"\x89PNG\r\n\x1a\n" + b"p" * 200
JPEG = b"\xff\xd8\xff\xe0" + b"j" * 300


def id3_frames(version):
    """A tag's worth of frames of many kinds, in the form `version` uses."""
    frames = [
        id3.TIT2(encoding=1, text="Old title"),
        id3.TPE1(encoding=1, text="Artist"),
        id3.TALB(encoding=1, text="Album"),
        id3.TCON(encoding=0, text="Rock"),
        id3.TXXX(encoding=1, desc="replaygain_track_gain", text="-3.50 dB"),
        id3.COMM(encoding=1, lang="eng", desc="iTunNORM", text=" 0000044E 00000000"),
        id3.PRIV(owner="WM/MediaClassPrimaryID", data=b"\x01\x02\x03"),
        id3.POPM(email="rater@example.org", rating=196, count=7),
        id3.UFID(owner="http://musicbrainz.org", data=b"8f1a-id"),
        id3.USLT(encoding=1, lang="eng", desc="", text="la la la"),
        id3.WXXX(encoding=0, desc="shop", url="http://example.org/buy"),
        id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=PNG),
        id3.RVA2(desc="track", gain=-3.5, peak=0.91, channel=1),
        id3.RVA2(desc="album", gain=-2.25, peak=0.97, channel=1),
    ]
    if version == 3:
        frames += [
            id3.TYER(encoding=0, text="2001"),
            id3.TDAT(encoding=0, text="1205"),
            id3.RVAD(adjustments=[120, -40], peaks=[30000, 29000], bits=16),
        ]
    else:
        frames += [
            id3.TDRC(encoding=0, text="2001-05-12"),
            id3.TSOP(encoding=1, text="Artist, The"),
            id3.TMCL(encoding=1, people=[["Guitar", "Someone"]]),
        ]
    return frames


def tag_bytes(frames, version):
    """One whole ID3v2 tag, rendered by mutagen."""
    tag = id3.ID3()
    for frame in frames:
        tag.add(frame)
    out = io.BytesIO()
    tag.save(out, v1=0, v2_version=version, v23_sep=None, padding=lambda info: 64)
    return out.getvalue()


def raw_id3v23(frames):
    """An ID3v2.3 tag of frames given as (ID, data bytes), laid out by hand:
    some real-world frames are ones mutagen would not write."""
    body = b"".join(fid.encode() + struct.pack(">IH", len(data), 0) + data for fid, data in frames)
    body += b"\0" * 64
    size = len(body)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + body


def latin1(text):
    return b"\0" + text.encode("latin-1")


# Real-world frames the player's tag library reads as empty or otherwise not
# as stored.
ODD_ID3 = {
    # UTF-16 text without a byte-order mark (little-endian).
    "id3-bomless": [("TIT2", latin1("Old title")), ("TPE1", b"\x01" + "Artist".encode("utf-16-le")),
                    ("TALB", b"\x01" + "Album".encode("utf-16-le"))],
    "id3-priv-owner-only": [("TIT2", latin1("Old title")), ("PRIV", b"PeakValue")],
    "id3-comment-of-spaces": [("TIT2", latin1("Old title")), ("COMM", b"\0eng\0" + b" " * 28)],
    "id3-date-twice": [("TIT2", latin1("Old title")), ("TYER", latin1("2009,2009"))],
    "id3-year-zero": [("TIT2", latin1("Old title")), ("TYER", latin1("0000"))],
}


def make(kind, audio, out):
    shutil.copyfile(audio, out)
    if kind in ODD_ID3:
        open(out, "wb").write(raw_id3v23(ODD_ID3[kind]) + open(audio, "rb").read())
        return
    if kind == "flac-empty-item":
        tags = mutagen.File(out)
        tags["TITLE"] = "Old title"
        tags["RELEASETYPE"] = ""
        tags.save()
        return
    if kind in ("id3v23", "id3v24"):
        version = 3 if kind == "id3v23" else 4
        # Saved through a file object, so mutagen writes the frames as given.
        data = tag_bytes(id3_frames(version), version)
        body = open(audio, "rb").read()
        open(out, "wb").write(data + body)
    elif kind == "id3-several":
        first = tag_bytes([id3.TIT2(encoding=1, text="Old title"), id3.TPE1(encoding=1, text="Artist")], 4)
        second = tag_bytes([id3.TALB(encoding=1, text="Album"), id3.TCON(encoding=0, text="Jazz"),
                            id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=JPEG)], 3)
        open(out, "wb").write(first + second + open(audio, "rb").read())
    elif kind in ("id3v24-multi", "id3v23-multi"):
        version = 4 if kind == "id3v24-multi" else 3
        frames = [id3.TIT2(encoding=1, text=["Song", "Alt title"]), id3.TPE1(encoding=1, text=["Explo", "ions"]),
                  id3.TALB(encoding=3 if version == 4 else 1, text=["2 Unlimited", "Ray", "Anita"]),
                  id3.TCON(encoding=0, text=["Rock", "Pop"])]
        open(out, "wb").write(tag_bytes(frames, version) + open(audio, "rb").read())
    elif kind == "mp4":
        tags = MP4(out)
        tags["\xa9nam"] = "Old title"
        tags["\xa9ART"] = "Artist"
        tags["----:com.apple.iTunes:iTunNORM"] = MP4FreeForm(b" 0000044E 00000000")
        tags["----:com.apple.iTunes:MusicBrainz Track Id"] = MP4FreeForm(b"8f1a-id")
        tags["----:org.example:blob"] = MP4FreeForm(b"\x00\x01\x02", dataformat=AtomDataType.IMPLICIT)
        tags["purl"] = "http://example.org/feed"  # written back with another type code
        tags["stik"] = [1]
        tags["cpil"] = True
        tags["tmpo"] = [120]
        tags["trkn"] = [(3, 12)]
        tags["disk"] = [(1, 2)]
        tags["covr"] = [MP4Cover(PNG, imageformat=MP4Cover.FORMAT_PNG)]
        tags.save()
    elif kind == "mp4-multi":
        tags = MP4(out)
        tags["\xa9nam"] = ["Song", "Alt title"]
        tags["\xa9ART"] = ["Explo", "ions"]
        tags["\xa9alb"] = ["2 Unlimited", "Ray", "Anita"]
        tags["\xa9gen"] = ["Rock", "Pop"]
        tags.save()
    elif kind == "mp4-hdvd":
        tags = MP4(out)
        tags["\xa9nam"] = "Old title"
        tags["hdvd"] = [2]
        tags.save()
    elif kind == "mp4-mixed-freeform":
        tags = MP4(out)
        tags["\xa9nam"] = "Old title"
        tags["----:com.example:mixed"] = [MP4FreeForm(b"text"),
                                         MP4FreeForm(b"\x00\x01", dataformat=AtomDataType.IMPLICIT)]
        tags.save()
    elif kind in ("vorbis", "flac"):
        tags = mutagen.File(out)
        tags["TITLE"] = "Old title"
        tags["Artist"] = ["Artist", "Second artist"]
        tags["replaygain_track_gain"] = "-3.50 dB"
        tags["CUSTOM"] = ["one", "two", "three"]
        picture = Picture()
        picture.type, picture.mime, picture.desc, picture.data = 18, "image/jpeg", "backdrop", JPEG
        tags["METADATA_BLOCK_PICTURE"] = base64.b64encode(picture.write()).decode()
        if kind == "flac":
            cover = Picture()
            cover.type, cover.mime, cover.desc, cover.data = 3, "image/png", "front", PNG
            tags.add_picture(cover)
        tags.save()
    elif kind == "ape":
        tags = APEv2()
        tags["Title"] = "Old title"
        tags["Artist"] = "Artist\0Second artist"
        tags["REPLAYGAIN_TRACK_GAIN"] = "-3.50 dB"
        tags["Cover Art (Front)"] = APEValue(b"cover.png\0" + PNG, BINARY)
        tags["Related"] = APEValue("http://example.org/", EXTERNAL)
        tags["mixedCase"] = "kept"
        tags.save(out)
    else:
        raise SystemExit("unknown kind " + kind)


def id3_tags_in_a_row(data):
    """Every ID3v2 tag at the start of the file, one after another."""
    at = 0
    while data[at:at + 3] == b"ID3":
        size = 0
        for b in data[at + 6:at + 10]:
            size = size << 7 | b
        yield data[at:at + 10 + size]
        at += 10 + size


def dump_id3(path):
    data = open(path, "rb").read()
    for n, raw in enumerate(id3_tags_in_a_row(data)):
        # Read as stored (no conversion between versions), and as 2.4: the
        # two together show a frame lost whatever version it is written in.
        plain = id3.ID3(io.BytesIO(raw), translate=False)
        as_24 = id3.ID3(io.BytesIO(raw))
        for frame in plain.values():
            if frame.FrameID in ("RVAD", "EQUA", "TRDA", "TSIZ"):
                print("tag%d %s %r" % (n, frame.HashKey, frame))
        for frame in as_24.values():
            print("tag%d %s %r" % (n, frame.HashKey, frame))


def dump(path):
    lower = path.lower()
    if lower.endswith(".mp3"):
        return dump_id3(path)
    if lower.endswith((".wv", ".ape", ".mpc")):
        for key, value in APEv2(path).items():
            print("%s %r" % (key.lower(), value))
        return
    tags = mutagen.File(path)
    if isinstance(tags, MP4):
        for key, values in tags.tags.items():
            if not isinstance(values, list):
                values = [values]
            shown = [(getattr(v, "dataformat", None), getattr(v, "imageformat", None), bytes(v) if isinstance(v, bytes) else v)
                     for v in values]
            print("%s %r" % (key, shown))
        return
    for key, value in tags.tags.items():
        print("%s %r" % (key.lower(), value))
    for picture in getattr(tags, "pictures", []):
        print("picture-block %d %s %s %r" % (picture.type, picture.mime, picture.desc, picture.data))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        dump(sys.argv[2])
