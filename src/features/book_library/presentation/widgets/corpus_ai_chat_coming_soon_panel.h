#pragma once

#include <QWidget>

// The Corpus tab's right panel while the corpus assistant is being built
// (fixed English texts).
class CorpusAIChatComingSoonPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CorpusAIChatComingSoonPanel(QWidget *parent = nullptr);
};
