#!/usr/bin/env python3
"""Small seeds cut out of the fixture books, for the targets whose whole
books run a few times a second under the sanitizers.

    fuzz/small_seeds.py TARGET FIXTURES_BOOKS_DIR OUT_DIR

aozora_page:    the head of each page (where the character set is declared)
                and slices around ruby and external-character images, in
                UTF-8, Shift_JIS and EUC-JP.
aozora_archive: work archives (the page in a work folder beside its
                pictures) made of those slices, and external-character
                shards made of the fixture pictures.
mobi_book:      each uncompressed or PalmDOC book cut down to its first text
                records (the record list and the text header agree).
"""

import io
import os
import re
import struct
import sys
import zipfile

SLICE = 3000


def pages(books):
    folder = os.path.join(books, "aozora")
    for name in sorted(os.listdir(folder)):
        if name.endswith((".html", ".htm")):
            with open(os.path.join(folder, name), "rb") as f:
                yield name.rsplit(".", 1)[0], f.read().decode("utf-8", "replace")


def pictures(books):
    found = []
    for root, _, files in os.walk(os.path.join(books, "aozora")):
        for name in sorted(files):
            if name.endswith(".png"):
                found.append(os.path.join(root, name))
    return found


def page_slices(text):
    """The head, and a slice round the first few ruby and picture marks,
    each wrapped in the page's own head so that it declares its set."""
    head_end = text.find("<body")
    head = text[: head_end if head_end > 0 else 0]
    slices = [("head", text[:SLICE])]
    for kind, pattern in (("ruby", "<ruby>"), ("gaiji", "gaiji"), ("note", "注記")):
        for n, match in enumerate(re.finditer(pattern, text)):
            if n >= 3:
                break
            start = text.rfind("\n", 0, max(0, match.start() - SLICE // 2)) + 1
            end = text.find("\n", match.start() + SLICE // 2)
            body = text[start : end if end > 0 else len(text)]
            slices.append((f"{kind}{n}", head + "<body>\n" + body + "\n</body></html>\n"))
    return slices


def encoded(text):
    """The slice in each set a page comes in, its declaration to match."""
    yield "utf8", text.encode("utf-8")
    for label, codec in (("sjis", "cp932"), ("eucjp", "euc_jp")):
        declared = re.sub(r"charset=[\w-]+", "charset=" + ("Shift_JIS" if codec == "cp932" else "EUC-JP"), text)
        declared = re.sub(r'encoding="[\w-]+"', 'encoding="' + ("Shift_JIS" if codec == "cp932" else "EUC-JP") + '"',
                          declared)
        yield label, declared.encode(codec, "replace")


def aozora_page(books, out):
    for name, text in pages(books):
        for part, piece in page_slices(text):
            for label, data in encoded(piece):
                with open(os.path.join(out, f"{name}-{part}-{label}.html"), "wb") as f:
                    f.write(data)


def zip_bytes(entries, method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def aozora_archive(books, out):
    images = pictures(books)
    picture = open(images[0], "rb").read() if images else b""
    for name, text in pages(books):
        for part, piece in page_slices(text)[:4]:
            for label, data in encoded(piece):
                if label == "eucjp":
                    continue
                entries = [(f"{name}/files/{name}.html", data)]
                if picture:
                    entries.append((f"{name}/files/fig1.png", picture))
                method = zipfile.ZIP_DEFLATED if label == "sjis" else zipfile.ZIP_STORED
                with open(os.path.join(out, f"{name}-{part}-{label}.zip"), "wb") as f:
                    f.write(zip_bytes(entries, method))
    # External-character shards: one folder of pictures per plane-row.
    for path in images:
        shard = os.path.basename(os.path.dirname(path))
        entries = [(f"{shard}/", b""), (f"{shard}/{os.path.basename(path)}", open(path, "rb").read())]
        with open(os.path.join(out, f"shard-{shard}.zip"), "wb") as f:
            f.write(zip_bytes(entries, zipfile.ZIP_DEFLATED))


def cut_mobi(data, keep_text):
    """The book with its first keep_text text records only, or None."""
    if len(data) < 78 + 8 or data[60:68] not in (b"BOOKMOBI", b"TEXtREAd"):
        return None
    count = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[78 + 8 * i : 82 + 8 * i])[0] for i in range(count)]
    record0 = offsets[0]
    compression, _, _, text_records = struct.unpack(">HHIH", data[record0 : record0 + 10])
    if compression not in (1, 2) or text_records < 1:
        return None
    keep = min(keep_text, text_records)
    end = offsets[keep + 1] if keep + 1 < count else len(data)
    records = keep + 1
    header = bytearray(data[:78])
    header[76:78] = struct.pack(">H", records)
    # The records move up by the entries dropped from the list.
    shift = 8 * (count - records)
    table = bytearray()
    for i in range(records):
        entry = data[78 + 8 * i : 86 + 8 * i]
        table += struct.pack(">I", offsets[i] - shift) + entry[4:]
    body = bytearray(data[78 + 8 * count : end])
    start0 = record0 - (78 + 8 * count)
    text_length = sum(min(4096, (offsets[i + 1] if i + 1 < count else len(data)) - offsets[i]) for i in range(1, keep + 1))
    body[start0 + 4 : start0 + 8] = struct.pack(">I", text_length * (1 if compression == 1 else 2))
    body[start0 + 8 : start0 + 10] = struct.pack(">H", keep)
    if body[start0 + 16 : start0 + 20] == b"MOBI":
        # No pictures or indexes are kept: they would point past the end.
        for field in (0x50, 0x6C, 0xC0, 0xC2, 0xC8, 0xD0, 0xF4):
            at = start0 + field
            if field in (0xC0, 0xC2) or at + 4 > len(body):
                continue
            body[at : at + 4] = b"\xff\xff\xff\xff"
    return bytes(header + table + body)


def mobi_book(books, out):
    folder = os.path.join(books, "mobi")
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), "rb").read()
        for keep in (1, 3):
            cut = cut_mobi(data, keep)
            if cut:
                with open(os.path.join(out, f"{name}-{keep}text.mobi"), "wb") as f:
                    f.write(cut)


def main():
    target, books, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    {"aozora_page": aozora_page, "aozora_archive": aozora_archive, "mobi_book": mobi_book}[target](books, out)


if __name__ == "__main__":
    main()
