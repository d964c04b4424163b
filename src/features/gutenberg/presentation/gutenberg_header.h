#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// Above the Gutenberg book list: "Searching catalog" while a page loads,
// otherwise the number of matches and of books the user may see; Reload.
class GutenbergHeader : public QWidget
{
    Q_OBJECT
public:
    explicit GutenbergHeader(QWidget *parent = nullptr);

    void setState(bool loading, qint64 total, qint64 available);

    QLabel *summary() const { return _summary; }
    QLabel *available() const { return _available; }
    QPushButton *reloadButton() const { return _reload; }

signals:
    void reloadRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _render();

    QLabel *_summary;
    QLabel *_available;
    QPushButton *_reload;
    bool _loading = false;
    qint64 _total = 0;
    qint64 _availableCount = 0;
};
