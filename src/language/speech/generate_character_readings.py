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

A third reading is the one a character takes inside a compound the
analyser cannot read (迷亭 メイテイ, 落雲館 ラクウンカン): the KANJIDIC on
reading that the IPA dictionary's two-kanji words give it most often. A
character those words mostly read otherwise (此 of 此処 ココ, 此方 コチラ;
橋 of 石橋 イシバシ) has none, and nor has one without an on reading; a
character no such word holds takes KANJIDIC's first on reading.

A fourth reading is that of the one adverb or conjunction the IPA
dictionary writes as the character and a single kana (及び オヨビ, 凡そ
オヨソ), for a character with no entry of its own: old texts leave the kana
out (機械及附属品, 凡廿五六町). A character with several such words has none.

Each line is "character<TAB>reading", then, where there are any, a tab
and the reading before kana (empty: the same), a tab and the reading in a
compound (empty: none) and a tab and the reading as a word.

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


def is_kanji(c):
    o = ord(c)
    return 0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0xF900 <= o <= 0xFAFF or o >= 0x20000


def read_dictionary(folder):
    own = collections.defaultdict(list)
    words = set()
    compounds = set()
    shortened = collections.defaultdict(set)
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
                if (len(surface) == 2 and is_kanji(surface[0]) and 'ぁ' <= surface[1] <= 'ゖ'
                        and fields[4] in ('副詞', '接続詞')):
                    shortened[surface[0]].add(reading)
                # Names are read as names, not as the kanji are.
                if len(surface) == 2 and all(is_kanji(c) for c in surface) and fields[5] != '固有名詞':
                    compounds.add((surface, reading))
    return own, words, compounds, shortened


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


def compound_readings(compounds, on_readings):
    """{character: the on reading it takes in a compound}, from the two-kanji
    words: a word reads a character by an on reading when its reading starts
    (first character) or ends (second) with it, as written or else voiced or
    cut short. A character qualifies when more than half of its words read
    it by an on reading; it takes the one they use most (ties: KANJIDIC's
    order)."""
    words = collections.Counter()
    by_on = collections.Counter()
    uses = collections.defaultdict(collections.Counter)
    for surface, reading in compounds:
        for at, c in enumerate(surface):
            if at > 0 and surface[0] == c:
                continue
            ons = on_readings.get(c)
            if not ons:
                continue
            words[c] += 1

            def fits(sound):
                if len(reading) <= len(sound):
                    return False
                return reading.startswith(sound) if at == 0 else reading.endswith(sound)
            used = [on for on in ons if fits(on)] or [on for on in ons if any(map(fits, sounds(on)))]
            if used:
                by_on[c] += 1
            for on in used:
                uses[c][on] += 1
    out = {}
    for c, ons in on_readings.items():
        if not ons:
            continue
        if words[c] == 0:
            out[c] = ons[0]
        elif 2 * by_on[c] > words[c]:
            out[c] = max(ons, key=lambda on: (uses[c][on], -ons.index(on)))
    return out


def read_kanjidic(path):
    """{character: (on reading, kun stem before okurigana, all on readings)}
    from a KANJIDIC file (EUC-JP, one "character JIS codes... readings
    {meanings}" line each); any of them may be empty."""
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
        ons, stem = [], ''
        # Name readings follow a T1 or T2 marker; they are not the character's.
        for field in fields[1:]:
            if field in ('T1', 'T2'):
                break
            if is_reading(field):
                ons.append(field)
            elif not stem and '.' in field and all(is_kana(c) or c in '.-' for c in field):
                stem = katakana(field.strip('-').split('.', 1)[0])
        if ons or stem:
            readings[fields[0]] = (ons[0] if ons else stem, stem, ons)
    return readings


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, out = sys.argv[1], sys.argv[2]
    own, words, compounds, shortened = read_dictionary(folder)
    if not own:
        print(f'warning: no IPA dictionary sources in {folder}: the character readings are empty',
              file=sys.stderr)
    table = {c: min(entries)[2] for c, entries in own.items()}
    for c, counts in derive(own, words).items():
        # The most frequent reading; ties go to the first in katakana order.
        best = max(counts.items(), key=lambda item: (item[1], [-ord(x) for x in item[0]]))
        table.setdefault(c, best[0])
    before_kana = {}
    in_compound = {}
    if len(sys.argv) == 4:
        kanjidic = read_kanjidic(sys.argv[3])
        for c, (reading, stem, _) in kanjidic.items():
            if c not in table:
                table[c] = reading
                if stem and stem != reading:
                    before_kana[c] = stem
        in_compound = compound_readings(compounds, {c: ons for c, (_, _, ons) in kanjidic.items()})
    for c, reading in SYMBOL_READINGS.items():
        table.setdefault(c, reading)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, 'w', encoding='utf-8', newline='\n') as f:
        # character, reading alone, before kana (empty: the same), in a compound (empty: none), as a word
        for c in sorted(table):
            as_word = next(iter(shortened[c])) if c not in own and len(shortened.get(c, ())) == 1 else ''
            line = '\t'.join((c, table[c], before_kana.get(c, ''), in_compound.get(c, ''), as_word)).rstrip('\t')
            f.write(line + '\n')


if __name__ == '__main__':
    main()
