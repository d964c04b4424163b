/*
 * Parses a segmenter dictionary into a word-to-tag map and answers lookups in it. One pass over
 * the bytes stores each word as a view into the table's buffer and each distinct tag once in a
 * list, whose index the map holds. Lookups compare UTF-8 bytes, so a QString is encoded first.
 */
#include "language/chinese/chinese_pos_table.h"

#include <QHash>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

ChinesePosTable ChinesePosTable::parse(QByteArray utf8)
{
    ChinesePosTable table;
    // Moved in before any view is taken, since the keys must point into the buffer that the table
    // keeps.
    table._bytes = std::move(utf8);
    const char *const data = table._bytes.constData();
    const qsizetype size = table._bytes.size();
    QHash<QByteArray, uint32_t> tagIndex;
    // Assumes about 14 bytes a line, so 1,400 bytes reserve 100 words; a wrong guess costs only
    // time or memory.
    table._words.reserve(size_t(size / 14));

    qsizetype lineStart = 0;
    while (lineStart < size) {
        qsizetype lineEnd = table._bytes.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = size;
        // For a last line without a newline this is size + 1, which ends the loop.
        const qsizetype next = lineEnd + 1;
        qsizetype i = lineStart;
        auto skipLine = [&] { lineStart = next; };
        if (lineEnd == lineStart) {
            skipLine();
            continue;
        }
        // word
        while (i < lineEnd && !isBlank(data[i]))
            ++i;
        if (i == lineEnd) {
            skipLine();
            continue;
        }
        const std::string_view word(data + lineStart, size_t(i - lineStart));
        while (i < lineEnd && isBlank(data[i]))
            ++i;
        // frequency
        while (i < lineEnd && !isBlank(data[i]))
            ++i;
        if (i == lineEnd) {
            skipLine();
            continue;
        }
        while (i < lineEnd && isBlank(data[i]))
            ++i;
        if (i == lineEnd) {
            skipLine();
            continue;
        }
        qsizetype tagEnd = lineEnd;
        if (data[tagEnd - 1] == '\r')
            --tagEnd;
        const QByteArray tag(data + i, tagEnd - i);
        // The first new tag gets index 0, the next new one 1, and a repeated tag reuses its index.
        auto found = tagIndex.constFind(tag);
        uint32_t index;
        if (found == tagIndex.constEnd()) {
            index = uint32_t(table._tags.size());
            table._tags.append(QString::fromUtf8(tag));
            tagIndex.insert(tag, index);
        } else {
            index = *found;
        }
        table._words.insert_or_assign(word, index);
        lineStart = next;
    }
    return table;
}

QString ChinesePosTable::tagOf(std::string_view utf8Word) const
{
    const auto found = _words.find(utf8Word);
    return found == _words.end() ? QString() : _tags.at(qsizetype(found->second));
}

QString ChinesePosTable::tagOf(const QString &word) const
{
    const QByteArray utf8 = word.toUtf8();
    return tagOf(std::string_view(utf8.constData(), size_t(utf8.size())));
}
