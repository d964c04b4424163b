#pragma once

#include "language/dictionary/dictionary_types.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

// A formatted Wiktionary definition, line by line. A line that points to
// another headword ("…を参照") shows that word as a link; a click looks it
// up in the same Wiktionary database and shows its definitions under the
// line, which then stays plain. What was looked up lives as long as the
// widget.
class WiktionaryGlossView : public QWidget
{
    Q_OBJECT
public:
    static constexpr quint32 referenceColor = 0xFFDAA520;

    // The definitions of a headword in the Wiktionary the text came from.
    using Lookup = std::function<QList<DictionaryDefinition>(const QString &word)>;

    // style: the style sheet of ordinary lines.
    WiktionaryGlossView(const QString &text, Lookup lookup,
                        const QString &style = QStringLiteral("font-size: 12px;"), QWidget *parent = nullptr);

    const QString &text() const { return _text; }
    // Looked-up references: word → its definitions (empty: none found).
    const QHash<QString, QList<DictionaryDefinition>> &expandedReferences() const { return _expanded; }

    // Looks the word up once and shows its definitions.
    void _expandRef(const QString &word);

signals:
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuild();
    QWidget *_buildRefLine(const QString &line, const QString &word);
    QWidget *_buildAppendedDefinitions(const QList<DictionaryDefinition> &definitions);
    QLabel *_plainLine(const QString &line);

    QString _text;
    Lookup _lookup;
    QString _style;
    QHash<QString, QList<DictionaryDefinition>> _expanded;
    QVBoxLayout *_column = nullptr;
};
