#!/usr/bin/env python3
"""Writes the katakana reading of every character the IPA dictionary
(MeCab's IPADIC, its CSV sources) can read, one "character<TAB>reading" line
each, sorted. Read-aloud speaks a kanji no word of the analyser covers by
this reading rather than let the voice spell it out.

A character with entries of its own takes the one MeCab prefers alone (the
lowest word cost; a name such as 仏 for France only where nothing else is
there). Other characters take the reading their words give them most often:
a word whose other characters are kana or already known is matched against
its reading, and what is left over is the character's (陀 in 阿弥陀 アミダ).

A character the IPA dictionary cannot read at all (old forms such as 嚴 or
歸, rare kanji such as 掩) takes its readings from KANJIDIC, when given: its
first on reading, and after a tab the stem of its first kun reading that
has okurigana (掩 エン, オオ of おお.う), which read-aloud uses where the
kanji stands before kana.

Usage: generate_character_readings.py IPADIC_CSV_FOLDER OUT_FILE [KANJIDIC_FILE]
A missing folder gives an empty table (and a warning); a missing KANJIDIC
file adds nothing.
"""
import collections
import glob
import os
import sys


def katakana(text):
    return ''.join(chr(ord(c) + 0x60) if 'ぁ' <= c <= 'ゖ' else c for c in text)


def is_kana(c):
    return 'ぁ' <= c <= 'ゖ' or 'ァ' <= c <= 'ヴ' or c == 'ー'


def is_reading(text):
    return bool(text) and all('ァ' <= c <= 'ヺ' or c == 'ー' for c in text)


def wants_reading(c):
    o = ord(c)
    return (0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0xF900 <= o <= 0xFAFF or o >= 0x20000
            or c in '〆〇ヶヵ')


VOICED = dict(zip('カキクケコサシスセソタチツテトハヒフヘホ', 'ガギグゲゴザジズゼゾダヂヅデドバビブベボ'))
HALF_VOICED = dict(zip('ハヒフヘホ', 'パピプペポ'))


def sounds(reading):
    """A reading as it may sound inside a word: voiced, half-voiced, or cut
    short before the next consonant (ブツ in 仏陀 ブッダ)."""
    out = {reading}
    for table in (VOICED, HALF_VOICED):
        if reading[0] in table:
            out.add(table[reading[0]] + reading[1:])
    if len(reading) > 1 and reading[-1] in 'ツチクキ':
        out |= {sound[:-1] + 'ッ' for sound in list(out)}
    return out


def stops(units, reading, forward):
    """Where matching the units from one end of the reading can stop."""
    positions = {0} if forward else {len(reading)}
    for unit in (units if forward else reversed(units)):
        following = set()
        for at in positions:
            for sound in unit:
                if forward and reading.startswith(sound, at):
                    following.add(at + len(sound))
                elif not forward and at >= len(sound) and reading.startswith(sound, at - len(sound)):
                    following.add(at - len(sound))
        positions = following
        if not positions:
            break
    return positions


def read_dictionary(folder):
    own = collections.defaultdict(list)
    words = set()
    for path in sorted(glob.glob(os.path.join(folder, '*.csv'))):
        with open(path, 'rb') as f:
            data = f.read()
        try:
            text = data.decode('euc_jp')
        except UnicodeDecodeError:
            text = data.decode('euc_jp', errors='replace')
        for line in text.splitlines():
            fields = line.split(',', 12)
            # surface, left id, right id, cost, 6 part-of-speech fields, base form, reading, sound
            if len(fields) < 12 or not is_reading(fields[11]):
                continue
            surface, reading = fields[0], fields[11]
            if len(surface) == 1:
                if wants_reading(surface):
                    own[surface].append((fields[5] == '固有名詞', int(fields[3]), reading))
            elif any(wants_reading(c) for c in surface):
                words.add((surface, reading))
    return own, words


def derive(own, words):
    known = {c: {reading for _, _, reading in entries} for c, entries in own.items()}
    # Only words holding a character without entries of its own can tell anything.
    words = sorted((surface, reading, {c for c in surface if wants_reading(c)})
                   for surface, reading in words if '々' not in surface
                   and any(wants_reading(c) and c not in own for c in surface))
    derived = collections.defaultdict(collections.Counter)
    # Each pass may use what the pass before found.
    for _ in range(3):
        found = collections.defaultdict(collections.Counter)
        for surface, reading, wanting in words:
            unknown = wanting.difference(known)
            if len(unknown) != 1:
                continue
            target = unknown.pop()
            if surface.count(target) != 1:
                continue
            at = surface.index(target)
            try:
                before = [[katakana(c)] if is_kana(c) else sorted(set().union(*map(sounds, known[c])))
                          for c in surface[:at]]
                after = [[katakana(c)] if is_kana(c) else sorted(set().union(*map(sounds, known[c])))
                         for c in surface[at + 1:]]
            except KeyError:  # a character that is neither kana nor known
                continue
            pieces = {reading[start:end] for start in stops(before, reading, True)
                      for end in stops(after, reading, False) if end > start}
            if len(pieces) == 1:
                found[target][pieces.pop()] += 1
        if not found:
            break
        for c, counts in found.items():
            derived[c].update(counts)
            known[c] = {counts.most_common(1)[0][0]}
    return derived


# Characters of JIS X 0208's symbol rows that are read as words (仝, ditto);
# KANJIDIC lists only the kanji rows.
SYMBOL_READINGS = {'仝': 'ドウ'}


def read_kanjidic(path):
    """{character: (on reading, kun stem before okurigana)} from a KANJIDIC
    file (EUC-JP, one "character JIS codes... readings {meanings}" line each);
    either reading may be empty."""
    readings = {}
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('euc_jp', errors='replace')
    except OSError:
        return readings
    for line in text.splitlines():
        if not line or line.startswith('#'):
            continue
        fields = line.split('{', 1)[0].split()
        if not fields or len(fields[0]) != 1 or not wants_reading(fields[0]):
            continue
        on, stem = '', ''
        # Name readings follow a T1 or T2 marker; they are not the character's.
        for field in fields[1:]:
            if field in ('T1', 'T2'):
                break
            if not on and is_reading(field):
                on = field
            elif not stem and '.' in field and all(is_kana(c) or c in '.-' for c in field):
                stem = katakana(field.strip('-').split('.', 1)[0])
        if on or stem:
            readings[fields[0]] = (on or stem, stem)
    return readings


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, out = sys.argv[1], sys.argv[2]
    own, words = read_dictionary(folder)
    if not own:
        print(f'warning: no IPA dictionary sources in {folder}: the character readings are empty',
              file=sys.stderr)
    table = {c: min(entries)[2] for c, entries in own.items()}
    for c, counts in derive(own, words).items():
        # The most frequent reading; ties go to the first in katakana order.
        best = max(counts.items(), key=lambda item: (item[1], [-ord(x) for x in item[0]]))
        table.setdefault(c, best[0])
    before_kana = {}
    if len(sys.argv) == 4:
        for c, (reading, stem) in read_kanjidic(sys.argv[3]).items():
            if c not in table:
                table[c] = reading
                if stem and stem != reading:
                    before_kana[c] = stem
    for c, reading in SYMBOL_READINGS.items():
        table.setdefault(c, reading)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, 'w', encoding='utf-8', newline='\n') as f:
        for c in sorted(table):
            f.write(f'{c}\t{table[c]}\t{before_kana[c]}\n' if c in before_kana else f'{c}\t{table[c]}\n')


if __name__ == '__main__':
    main()
