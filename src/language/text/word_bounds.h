#pragma once

#include <QString>

#include <utility>

// Word boundaries by character classes, shared by the EPUB and PDF
// selections. Offsets are UTF-16 code units.

// [start, end) of the word at `offset`: [offset, offset) for an empty text or
// an offset outside it; one character for a CJK character or a character
// that is no word character; otherwise the run of word characters around it
// (stopping at blanks, punctuation and CJK), with straight quotes stripped
// from both ends (a lone quote gives an empty range).
std::pair<int, int> wordBoundsAt(const QString &text, int offset);

// Whether a character is in the punctuation class of the selection splitters
// (ASCII and CJK punctuation and the symbols @ ` * & ^ % $ # ~ + = | / \).
bool isSelectionPunctuation(QChar c);

// Whether an analysed token counts as a word: not tagged as punctuation,
// space or symbol, and holding a Latin letter, a CJK ideograph, kana or
// Hangul.
bool isWordToken(const QString &surface, const QString &partOfSpeech);

// The PDF reader's word-token test: not labelled "标点符号" or "空格", nor
// with a label beginning "記号" or "補助記号", and holding an ASCII letter,
// digit or "_", a Latin-1/Latin Extended-A letter, a CJK ideograph, kana or
// Hangul syllable. Digits count, so a page number is a token.
bool isPdfWordToken(const QString &surface, const QString &partOfSpeech);
