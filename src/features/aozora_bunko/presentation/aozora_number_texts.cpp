/*
 * Turns counts and sizes into display text without keeping any state; bookStats() builds a work's
 * line from the two short formats.
 */
#include "features/aozora_bunko/presentation/aozora_number_texts.h"

#include "catalogues/aozora/aozora_book.h"
#include "features/books/book_cloud_download.h"

#include <QStringList>

QString AozoraNumberTexts::groupedCount(qint64 count)
{
    // The sign is set aside so that it is not counted as a digit: "-100" has four characters and
    // would become "-,100".
    const bool negative = count < 0;
    const QString digits = QString::number(negative ? -count : count);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one at i = 1
        // and i = 4.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits.at(i);
    }
    return negative ? QLatin1Char('-') + grouped : grouped;
}

QString AozoraNumberTexts::formatCount(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    const bool millions = count >= 1000000;
    const double value = double(count) / (millions ? 1000000.0 : 1000.0);
    return QString::number(value, 'f', value < 10 ? 1 : 0) + (millions ? QStringLiteral("M") : QStringLiteral("K"));
}

QString AozoraNumberTexts::formatByteCount(qint64 bytes)
{
    return bookFileSizeText(bytes);
}

QString AozoraNumberTexts::bookStats(const AozoraBook &book)
{
    // A known value of zero is still shown, as "0 chars".
    QStringList parts;
    if (book.htmlFileSize)
        parts << formatByteCount(*book.htmlFileSize);
    if (book.contentCharacterCount)
        parts << formatCount(*book.contentCharacterCount) + QStringLiteral(" chars");
    return parts.join(QStringLiteral(" · "));
}
