/*
 * Fills a sidebar with a badge, two explaining texts and a faded sample of filter lists whose
 * names and counts are fixed literals. Everything is built once in the constructor and no state is
 * kept. The sample rows are real buttons, but they all lead to the same signal, itemTapped, which
 * does not say which row was clicked.
 */
#include "features/book_library/presentation/widgets/corpus_sidebar_placeholder.h"

#include "core/theme/themed_style.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Sizes are in pixels and set on the label's own font, so the family still comes from the label's
// default. The parent owns the label.
QLabel *label(const QString &text, int pixelSize, int weight, QWidget *parent)
{
    auto *widget = new QLabel(text, parent);
    widget->setWordWrap(true);
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    widget->setFont(font);
    return widget;
}

} // namespace

CorpusSidebarPlaceholder::CorpusSidebarPlaceholder(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CorpusSidebarPlaceholder"));
    setAccessibleName(QStringLiteral("Corpus filters are in development. Coming soon."));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(8);
    QLabel *badge = label(QStringLiteral("Coming soon"), 11, 700, this);
    badge->setObjectName(QStringLiteral("comingSoonBadge"));
    // Overrides the wrapping that label() turns on, so the badge stays one line.
    badge->setWordWrap(false);
    // Role names, resolved against the window's theme (a palette() rule is
    // read once, possibly before the sidebar reached its window).
    ThemedStyle::set(badge, QStringLiteral("QLabel { border-radius: 9px; padding: 2px 8px;"
                                           " background: {primary}; color: {onPrimary}; }"));
    auto *badgeRow = new QHBoxLayout();
    badgeRow->addWidget(badge);
    // Takes the rest of the row, so that the badge's background is only as wide as its text needs.
    badgeRow->addStretch(1);
    column->addLayout(badgeRow);
    column->addWidget(label(QStringLiteral("Corpus filters are in development."), 14, 700, this));
    column->addWidget(label(QStringLiteral("This panel will help you narrow saved words by source book, language, "
                                           "lookup history, starred items, and custom vocabulary groups."),
                            12, 400, this));
    column->addSpacing(12);

    // The sample has a widget of its own so that one opacity effect covers all its headings and
    // rows.
    auto *sample = new QWidget(this);
    auto *list = new QVBoxLayout(sample);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(2);
    // Appends a heading and its rows to the sample; it captures locals by reference and is only
    // called inside this constructor.
    const auto section = [&](const QString &title, const std::vector<std::pair<QString, int>> &items) {
        list->addSpacing(8);
        list->addWidget(label(title, 11, 700, sample));
        for (const auto &[name, count] : items) {
            auto *item = new QPushButton(sample);
            item->setFlat(true);
            item->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px 4px; border: none; }"));
            item->setText(name + QStringLiteral("    ") + QString::number(count));
            // The button's checked argument is dropped, as the signal takes none.
            connect(item, &QPushButton::clicked, this, &CorpusSidebarPlaceholder::itemTapped);
            list->addWidget(item);
        }
    };
    section(QStringLiteral("VOCABULARY & CORPUS"),
            {{QStringLiteral("All Saved Words"), 42}, {QStringLiteral("Starred Words"), 12},
             {QStringLiteral("Search History"), 150}});
    section(QStringLiteral("CATEGORIES"),
            {{QStringLiteral("JLPT N3 Vocab"), 15}, {QStringLiteral("JLPT N2 Verbs"), 24},
             {QStringLiteral("Tricky Kanji"), 8}});
    // The effect changes only the drawing: the rows stay enabled and clickable. The widget takes
    // ownership of it.
    auto *dim = new QGraphicsOpacityEffect(sample);
    dim->setOpacity(0.36);
    sample->setGraphicsEffect(dim);
    // Dimmed on purpose: a preview of what is coming, not text to read now.
    sample->setProperty("themeFixedColours", true);
    column->addWidget(sample);
    // Keeps the content at the top when the sidebar is taller than it needs.
    column->addStretch(1);
}
