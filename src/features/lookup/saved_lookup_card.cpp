/*
 * Builds a complete card for one saved record in the constructor: a title with a delete button, a
 * scrolling list of definitions and the sentence the word came from. Everything is read from the
 * record once, so a changed record needs a new card. The stored JSON is read through small helpers
 * that turn a missing or mistyped field into empty text or no number, which lets an incomplete
 * record still produce a card.
 */
#include "features/lookup/saved_lookup_card.h"

#include "shared/markdown/app_streamdown.h"

#include "core/theme/themed_style.h"
#include "shared/widgets/highlighted_sentence_view.h"
#include "features/lookup/menu_icon_button.h"
#include "reader_stores/saved_lookups.h"
#include "l10n/app_localizations.h"
#include "language/text/part_of_speech_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// find() returns end() for a value that is not an object, so the caller need not check the type
// first. A number under the key gives an empty string, not its digits.
QString textOf(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts only numbers stored as integers: 3 is returned, while 3.0 and "3" count as absent.
std::optional<int> intOf(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return int(it->get<qint64>());
}

// The same lookup for nlohmann::json, which is a different type from ordered_json; the definitions
// and the context each use the overload that fits.
QString textOf(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

SavedLookupCard::SavedLookupCard(const DictionaryLookupSyncRecord &record, const QString &bookTitle,
                                 std::function<void()> onDelete, QWidget *parent)
    : QFrame(parent)
    , _record(record)
{
    // The style below selects by this name, so the border and background do not spread to the
    // child widgets.
    setObjectName(QStringLiteral("savedLookupCard"));
    ThemedStyle::set(this, QStringLiteral("#savedLookupCard { background: {surfaceContainerLow};"
                                          " border: 1px solid {surfaceContainerHigh}; border-radius: 10px; }"));
    const AppLocalizations *texts = AppLocalizations::of(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("savedCardBookTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(10);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // The text is cut by the label's own metrics, so the font has to be set before this. The
    // tooltip keeps the full title.
    title->setText(title->fontMetrics().elidedText(bookTitle, Qt::ElideRight, 240));
    title->setToolTip(bookTitle);
    header->addWidget(title, 1);
    auto *remove = new MenuIconButton(MenuIconButton::Icon::deleteRecord,
                                      texts ? texts->deleteSavedRecord() : QStringLiteral("Delete Saved Record"), 18,
                                      this);
    remove->setObjectName(QStringLiteral("savedCardDelete"));
    // The callback is copied into the connection and outlives the constructor. It may be empty,
    // and calling an empty std::function throws.
    connect(remove, &QToolButton::clicked, this, [onDelete] {
        if (onDelete)
            onDelete();
    });
    header->addWidget(remove);
    column->addLayout(header);

    // The definitions.
    std::string dictionaryName;
    if (record.definitionJson) {
        // With exceptions turned off, malformed JSON yields a discarded value; is_object() is then
        // false and the name stays empty.
        const nlohmann::json root = nlohmann::json::parse(record.definitionJson->toStdString(), nullptr, false);
        if (root.is_object() && root.contains("dictionaryName") && root["dictionaryName"].is_string())
            dictionaryName = root["dictionaryName"].get<std::string>();
    }
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it with all its rows.
    auto *entriesBox = new QWidget;
    auto *entries = new QVBoxLayout(entriesBox);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(4);
    bool first = true;
    for (const SavedLookups::Entry &entry : SavedLookups::recordDefs(record)) {
        // The divider goes before every entry but the first, so three entries get two lines and
        // none trails at the end.
        if (!first) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            ThemedStyle::set(line, QStringLiteral("color: {surfaceContainerHigh};"));
            entries->addWidget(line);
        }
        first = false;
        auto *row = new QHBoxLayout;
        QString dictName = textOf(entry, "dictName");
        // An entry without a dictionary name of its own shows the one stored for the whole record.
        if (dictName.isEmpty())
            dictName = QString::fromStdString(dictionaryName);
        auto *pill = new QLabel(dictName);
        pill->setObjectName(QStringLiteral("savedCardDictName"));
        pill->setStyleSheet(QStringLiteral("background: rgba(218,165,32,26); border-radius: 4px; padding: 1px 5px; font-size: 9px;"));
        row->addWidget(pill);
        auto *pos = new QLabel(PartOfSpeechLabels::forInterface(textOf(entry, "pos"),
                                                                AppLocalizations::ofOrEnglish(parent).localeName()));
        pos->setStyleSheet(QStringLiteral("font-size: 9px;"));
        row->addWidget(pos);
        row->addStretch(1);
        entries->addLayout(row);
        // Tests the stored value, not the label text, which depends on the interface language.
        // These entries go to the AppStreamdown view; the rest use a plain label.
        if (textOf(entry, "pos") == QLatin1String("AI")) {
            auto *gloss = new AppStreamdown(QString());
            gloss->setObjectName(QStringLiteral("savedCardGloss"));
            QFont font = gloss->font();
            font.setPixelSize(11);
            gloss->setFont(font);
            gloss->setData(textOf(entry, "gloss"));
            entries->addWidget(gloss);
            continue;
        }
        auto *gloss = new QLabel;
        gloss->setObjectName(QStringLiteral("savedCardGloss"));
        gloss->setWordWrap(true);
        // Without this QLabel guesses the format and could render a gloss that contains tags as
        // rich text.
        gloss->setTextFormat(Qt::PlainText);
        gloss->setText(textOf(entry, "gloss"));
        gloss->setStyleSheet(QStringLiteral("font-size: 11px;"));
        gloss->setTextInteractionFlags(Qt::TextSelectableByMouse);
        entries->addWidget(gloss);
    }
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(entriesBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setMaximumHeight(160);
    // Must come after all entries are added, as it measures them. A list 90 high gets a minimum of
    // 90 and needs no scrolling; one of 400 gets 160 for both minimum and maximum, so it scrolls.
    scroll->setMinimumHeight(std::min(160, entriesBox->sizeHint().height()));
    column->addWidget(scroll);

    // The sentence.
    const nlohmann::json context = SavedLookups::parseContextJson(record.contextJson);
    // The base form wins when the record has one; otherwise the term is used as it was looked up.
    const QString term = record.baseForm.value_or(record.term);
    // Offsets missing from the context are passed on as nullopt, not as 0, which would be a real
    // position.
    auto *sentence = new HighlightedSentenceView(textOf(context, "sentence"), term, intOf(context, "startOffset"),
                                                 intOf(context, "endOffset"), this);
    sentence->setObjectName(QStringLiteral("savedCardSentence"));
    column->addWidget(sentence);
}
