/*
 * Unites two sets of part letters without duplicates: "v" and "an" give "nva".
 */
#include "language/english/english_base_form.h"

void EnglishBaseForm::addParts(const QString &other)
{
    QString merged;
    for (const QChar letter : QStringLiteral("nvar"))
        if (parts.contains(letter) || other.contains(letter))
            merged += letter;
    parts = merged;
}
