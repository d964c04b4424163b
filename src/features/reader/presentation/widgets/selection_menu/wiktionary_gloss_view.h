#pragma once

#include <QLabel>

// A formatted Wiktionary definition, shown as selectable text.
class WiktionaryGlossView : public QLabel
{
    Q_OBJECT
public:
    explicit WiktionaryGlossView(const QString &formattedText, QWidget *parent = nullptr);
};
