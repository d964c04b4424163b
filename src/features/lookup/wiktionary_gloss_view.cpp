/*
 * Shows a gloss as a column of labels, one for each line of the text, and makes lines that refer
 * to another word clickable. A click reaches eventFilter(), which schedules _expandRef(); that
 * looks the word up, stores the definitions in _expanded and calls _rebuild(). _rebuild() discards
 * all the rows and builds them again from _text and _expanded, so those two hold the whole state.
 * It ends with the rebuilt signal, because the height may have changed.
 */
#include "features/lookup/wiktionary_gloss_view.h"

#include "core/theme/themed_style.h"
#include "language/dictionary/wiktionary_formatter.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Links a clickable label to its word: _buildRefLine() sets this property and eventFilter() reads
// it.
const char *const kGlossRefWordProperty = "glossRefWord";

} // namespace

WiktionaryGlossView::WiktionaryGlossView(const QString &text, Lookup lookup, const QString &style, QWidget *parent)
    : QWidget(parent)
    , _text(text)
    , _lookup(std::move(lookup))
    , _style(style)
{
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _rebuild();
}

// The word is stored even when the lookup is unset or finds nothing. Its presence marks the line
// as expanded, and the empty list is what later shows as a dash. The early return also covers a
// second click queued before the first one was handled.
void WiktionaryGlossView::_expandRef(const QString &word)
{
    if (_expanded.contains(word))
        return;
    _expanded.insert(word, _lookup ? _lookup(word) : QList<DictionaryDefinition>());
    _rebuild();
}

bool WiktionaryGlossView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const QString word = watched->property(kGlossRefWordProperty).toString();
        if (!word.isEmpty() && !_expanded.contains(word)) {
            // The clicked line is replaced: not inside its own event.
            QTimer::singleShot(0, this, [this, word] { _expandRef(word); });
            return true;
        }
    }
    // Widgets without the property, words already expanded and all other events take the normal
    // path.
    return QWidget::eventFilter(watched, event);
}

void WiktionaryGlossView::_rebuild()
{
    // takeAt() hands the item to the caller but does not delete the widget in it, so both are
    // disposed of here. The widget goes later and is hidden now, so that old and new rows do not
    // show together.
    while (QLayoutItem *item = _column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Empty lines are kept as empty labels. Expansion goes by word, so two lines that refer to the
    // same word open together.
    for (const QString &line : _text.split(QLatin1Char('\n'))) {
        const std::optional<QString> word = WiktionaryFormatter::findRefWord(line);
        if (!word || word->isEmpty()) {
            _column->addWidget(_plainLine(line));
            continue;
        }
        auto *block = new QWidget(this);
        block->setObjectName(QStringLiteral("glossRefBlock"));
        auto *blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(0);
        blockColumn->addWidget(_buildRefLine(line, *word));
        if (_expanded.contains(*word)) {
            QWidget *appended = _buildAppendedDefinitions(_expanded.value(*word));
            appended->setContentsMargins(16, 4, 0, 4);
            blockColumn->addWidget(appended);
        }
        _column->addWidget(block);
    }
    // In a shown view the new lines would appear a turn later.
    for (int i = 0; i < _column->count(); ++i)
        if (QWidget *widget = _column->itemAt(i)->widget())
            widget->show();
    emit rebuilt();
}

QLabel *WiktionaryGlossView::_plainLine(const QString &line)
{
    auto *label = new QLabel(line, this);
    label->setObjectName(QStringLiteral("glossLine"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(_style);
    return label;
}

// In "plural of cat" with the word cat, the match is at 10, so the text before it is "plural of "
// and nothing follows. Only the first occurrence is styled. A word that is not in the line, or is
// already expanded, gives a plain line, which has no event filter and so cannot be clicked.
QWidget *WiktionaryGlossView::_buildRefLine(const QString &line, const QString &word)
{
    const qsizetype at = line.indexOf(word);
    if (at < 0 || _expanded.contains(word))
        return _plainLine(line);
    const QString before = line.left(at);
    const QString after = line.mid(at + word.size());
    QString html;
    // The label is rich text, so each piece is escaped; a < in the gloss would otherwise be read
    // as a tag.
    if (!before.isEmpty())
        html += before.toHtmlEscaped();
    html += QStringLiteral("<span style=\"color: %1; font-weight: 700; text-decoration: underline;\">%2</span>")
                .arg(QColor::fromRgba(referenceColor).name(), word.toHtmlEscaped());
    if (!after.isEmpty())
        html += after.toHtmlEscaped();
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("glossRefLine"));
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(true);
    label->setStyleSheet(_style);
    label->setCursor(Qt::PointingHandCursor);
    // The property holds the unescaped word, since it serves as the key for the lookup and for
    // _expanded.
    label->setProperty(kGlossRefWordProperty, word);
    label->installEventFilter(this);
    return label;
}

QWidget *WiktionaryGlossView::_buildAppendedDefinitions(const QList<DictionaryDefinition> &definitions)
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("glossAppended"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (definitions.isEmpty()) {
        auto *dash = new QLabel(QStringLiteral("—"), box);
        dash->setObjectName(QStringLiteral("glossNoEntry"));
        // The added colour comes after _style, so it wins over one given there. _style has to end
        // with a semicolon or be empty, or the two declarations would run together.
        ThemedStyle::set(dash, _style + QStringLiteral(" color: {onSurfaceVariant}; font-style: italic;"));
        column->addWidget(dash);
        return box;
    }
    for (const DictionaryDefinition &definition : definitions) {
        column->addSpacing(4);
        // The headword line is left out for entries without kanji, and the gloss then stands
        // alone.
        if (!definition.kanji.isEmpty()) {
            auto *headword = new QLabel(QStringLiteral("【") + definition.kanji + QStringLiteral("】"), box);
            headword->setObjectName(QStringLiteral("glossAppendedHeadword"));
            headword->setTextFormat(Qt::PlainText);
            headword->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; color: %1;")
                                        .arg(QColor::fromRgba(referenceColor).name()));
            column->addWidget(headword);
        }
        auto *gloss = new QLabel(definition.gloss, box);
        gloss->setObjectName(QStringLiteral("glossAppendedDefinition"));
        gloss->setTextFormat(Qt::PlainText);
        gloss->setWordWrap(true);
        gloss->setTextInteractionFlags(Qt::TextSelectableByMouse);
        gloss->setStyleSheet(_style);
        column->addWidget(gloss);
    }
    return box;
}
