/*
 * Lower-cases and trims the word and returns it as the only form.
 */
#include "features/reader/data/services/english_morphy.h"

QStringList EnglishMorphy::lemmatize(const QString &word)
{
    return {word.trimmed().toLower()};
}
