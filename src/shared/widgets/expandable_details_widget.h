#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The technical details under an AI error: a "Show technical details" row
// that unfolds the text, trimmed, in a monospace box.
class _ExpandableDetailsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit _ExpandableDetailsWidget(const QString &details, QWidget *parent = nullptr);

    bool isExpanded() const { return _expanded; }
    void toggle();
    // For a row that stays on screen while its failure changes.
    void setDetails(const QString &details);
    QLabel *detailsLabel() const { return _details; }

private:
    bool _expanded = false;
    QString _label;
    QToolButton *_toggle = nullptr;
    QLabel *_details = nullptr;
};
