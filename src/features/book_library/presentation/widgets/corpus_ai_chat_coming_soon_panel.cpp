/*
 * Builds a static column of three centred, wrapping texts in falling size and weight, with one
 * accessible name that sums them up for screen readers.
 */
#include "features/book_library/presentation/widgets/corpus_ai_chat_coming_soon_panel.h"

#include <QLabel>
#include <QVBoxLayout>

CorpusAIChatComingSoonPanel::CorpusAIChatComingSoonPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CorpusAIChatComingSoonPanel"));
    setAccessibleName(QStringLiteral("Corpus AI chat is in development. Coming soon."));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // The spare height is split 1 to 2 with the stretch at the end, so the texts sit above the
    // middle: 300 px spare leaves 100 above and 200 below.
    column->addStretch(1);
    // Captures by reference, so it must not outlive the constructor.
    const auto add = [&](const QString &text, int pixelSize, int weight) {
        auto *label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setWeight(QFont::Weight(weight));
        label->setFont(font);
        column->addWidget(label);
    };
    add(QStringLiteral("Corpus AI coming soon"), 18, 700);
    add(QStringLiteral("Personal vocabulary chat is in development."), 13, 600);
    add(QStringLiteral("This assistant will use your saved corpus to create practice content, such as generating a "
                       "short paragraph from 10 random saved words, expanding selected vocabulary into examples, and "
                       "supporting follow-up study interactions."),
        12, 400);
    column->addStretch(2);
}
