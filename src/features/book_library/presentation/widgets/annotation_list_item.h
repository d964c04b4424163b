#pragma once

#include "core/database/tables/annotation.h"

#include <QWidget>

class QLabel;
class QToolButton;

// One annotation in a book's expanded list: "Highlight • Page 3 •
// 2024-03-05" with the context toggle, chat, copy and delete buttons; the
// highlighted text (cut at 200) beside a bar in the annotation's colour;
// the full note under a note icon.
class AnnotationListItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTextLength = 200;

    explicit AnnotationListItem(const Annotation &annotation, QWidget *parent = nullptr);

    const Annotation &annotation() const { return _annotation; }
    QString lineText() const;
    // Empty when the item has none.
    QString highlightText() const;
    QString noteText() const;
    QColor barColor() const { return _barColor; }
    QToolButton *contextButton() const { return _context; }
    QToolButton *chatButton() const { return _chat; }
    QToolButton *copyButton() const { return _copy; }
    QToolButton *deleteButton() const { return _delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Annotation _annotation;
    QColor _barColor;
    QLabel *_line = nullptr;
    QLabel *_highlight = nullptr;
    QLabel *_note = nullptr;
    QWidget *_highlightBox = nullptr;
    QToolButton *_context = nullptr;
    QToolButton *_chat = nullptr;
    QToolButton *_copy = nullptr;
    QToolButton *_delete = nullptr;
};
