/*
 * Cuts each new text after its last line feed: what comes before advances the kept state, what
 * comes after runs through throwaway copies. The resulting document is compared with the previous
 * one, block by block, to list the changes. The restart check comes first, since
 * `_committedLength` only holds for a text that extends the old one.
 */
#include "streamdown/markdown_stream.h"

DocumentNode MarkdownStream::setText(const QString &text)
{
    _restarted = false;
    if (text.size() < _text.size() || !text.startsWith(_text)) {
        _restart();
        _restarted = true;
    }
    _text = text;

    const QStringView fresh = QStringView(text).mid(_committedLength);
    const qsizetype lastNewline = fresh.lastIndexOf(QLatin1Char('\n'));
    if (lastNewline >= 0) {
        // A first text of "ab\ncd" feeds "ab\n" here and sets the length to 3; "cd" is left for
        // the copy.
        _committedParser.feed(_committedTokenizer.feed(fresh.left(lastNewline + 1).toString()));
        _committedLength += lastNewline + 1;
    }

    // The working copy: the unterminated last line, then the end of the text.
    Tokenizer tokenizer = _committedTokenizer;
    Parser parser = _committedParser;
    parser.feed(tokenizer.feed(text.mid(_committedLength)));
    parser.feed(tokenizer.complete());
    parser.complete();

    const DocumentNode previous = _document;
    _document = parser.document();
    _previousBlockCount = previous.children.size();
    _changedBlocks.clear();
    for (qsizetype i = 0; i < _document.children.size(); ++i) {
        if (i >= previous.children.size()) {
            _changedBlocks << int(i);
            continue;
        }
        const BlockNodePtr &now = _document.children.at(i);
        const BlockNodePtr &before = previous.children.at(i);
        // The same pointer means the same node, which saves the deep comparison.
        if (now != before && !(*now == *before))
            _changedBlocks << int(i);
    }
    return _document;
}

void MarkdownStream::_restart()
{
    _committedLength = 0;
    _committedTokenizer = Tokenizer();
    _committedParser = Parser();
}
