#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class PublicBookImportProgressHolder;
class QLabel;
class QTimer;
class QToolButton;

// The modal progress of opening a public catalogue's work: "Importing book
// to library...", the work's title and author, a rounded bar (indeterminate
// without a fraction), the step's message and its detail. It follows its
// progress holder. Only its close button (which calls onCancel) or the
// opening closes it: clicks outside and Escape do not.
class PublicBookImportDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int cornerRadius = 12;
    static constexpr int barHeight = 8;

    PublicBookImportDialog(QString title, QString author, PublicBookImportProgressHolder *progress,
                           std::function<void()> onCancel, QWidget *parent = nullptr);
    ~PublicBookImportDialog() override;

    // Below 1024 "N B", below 1048576 KB with one decimal, else MB with one.
    static QString formatBytes(qint64 bytes);

    QString heading() const;
    QString title() const;
    QString author() const;
    QString message() const;
    QString detail() const;
    // none while indeterminate.
    std::optional<double> fraction() const { return _fraction; }
    QToolButton *closeButton() const { return _close; }
    // How the opening closes it (cancelled or done).
    void finish();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    // Escape and the window's own close request do not dismiss it.
    void reject() override;

private:
    class Bar;

    void _follow();
    void _retranslate();

    QPointer<PublicBookImportProgressHolder> _progress;
    std::function<void()> _onCancel;
    QLabel *_heading;
    QToolButton *_close;
    QLabel *_title;
    QLabel *_author;
    Bar *_bar;
    QLabel *_message;
    QLabel *_detail;
    std::optional<double> _fraction;
};
