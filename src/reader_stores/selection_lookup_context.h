#pragma once

#include "language/language_detector.h"
#include "reader_stores/reader_marks.h"

#include <QString>

#include <optional>

// What the selection menu knows of its selection and hands to its dictionary
// and translation pages.
struct SelectionLookupContext
{
    QString selectedText;
    // The selection's language (the menu's detected language).
    DetectedLanguage detectedLanguage = DetectedLanguage::unknown;
    QString sentenceContext;
    // Where the selection begins inside sentenceContext.
    std::optional<int> selectionStartOffsetInSentence;
    std::optional<QString> bookUuid;
    // The saved look-up whose mark was tapped to open the menu.
    std::optional<QString> dictRecordId;
    // The language the AI answers in, when the reader sets one.
    std::optional<QString> immersiveLanguage;
    // The host offers "explain this term" (the no-result Try AI button).
    bool hasExplainTerm = false;
    // The live selection's ends and, in the EPUB reader, its paragraphs.
    std::optional<SelectionPosition> selectionStart;
    std::optional<SelectionPosition> selectionEnd;
    std::optional<ChapterSelectionDetails> selectionDetails;
};
