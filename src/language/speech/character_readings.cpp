/*
 * Looks up how a single character is read from a tab-separated resource, parsed at the first
 * lookup and kept for the whole process. Each public function picks one column of the same row,
 * and a character without a row gives an empty string.
 */
#include "language/speech/character_readings.h"

#include "core/utils/log_categories.h"

#include <QFile>
#include <QHash>

namespace {

struct Readings
{
    QString alone;
    QString beforeKana; // empty: the same
    QString inCompound; // empty: none
    QString asWord;     // empty: none
};

// A file that cannot be opened is logged and leaves the table empty, so lookups then find no
// reading rather than fail.
QHash<char32_t, Readings> loadReadings()
{
    QHash<char32_t, Readings> readings;
    QFile file(QStringLiteral(":/assets/infra/character_readings.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcLanguage) << "Failed to load the character readings: " + file.errorString();
        return readings;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab <= 0)
            continue;
        // Counted in code points, so a character stored as two UTF-16 units is still one key;
        // lines starting with several characters are dropped.
        const QList<uint> character = line.left(tab).toUcs4();
        if (character.size() != 1)
            continue;
        // character, alone, before kana, in a compound, as a word; the last three may be missing
        const QList<QStringView> fields = line.split(u'\t');
        // Columns past the end of a short line come out empty. The fields are views into text and
        // must be copied, as text ends with this function.
        readings.insert(character.first(), Readings{fields.value(1).toString(), fields.value(2).toString(),
                                                    fields.value(3).toString(), fields.value(4).toString()});
    }
    return readings;
}

} // namespace

namespace {

const QHash<char32_t, Readings> &table()
{
    static const QHash<char32_t, Readings> readings = loadReadings();
    return readings;
}

} // namespace

QString CharacterReadings::of(char32_t character)
{
    return table().value(character).alone;
}

QString CharacterReadings::inCompound(char32_t character)
{
    return table().value(character).inCompound;
}

QString CharacterReadings::asWord(char32_t character)
{
    return table().value(character).asWord;
}

QString CharacterReadings::beforeKana(char32_t character)
{
    const Readings readings = table().value(character);
    return readings.beforeKana.isEmpty() ? readings.alone : readings.beforeKana;
}
