#include "language/speech/character_readings.h"

#include "core/utils/log_categories.h"

#include <QFile>
#include <QHash>

namespace {

QHash<char32_t, QString> loadReadings()
{
    QHash<char32_t, QString> readings;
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
        const QList<uint> character = line.left(tab).toUcs4();
        if (character.size() == 1)
            readings.insert(character.first(), line.mid(tab + 1).toString());
    }
    return readings;
}

} // namespace

QString CharacterReadings::of(char32_t character)
{
    static const QHash<char32_t, QString> readings = loadReadings();
    return readings.value(character);
}
