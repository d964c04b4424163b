#pragma once

#include "services/library_index_install_progress.h"

#include <QWidget>

#include <optional>

class QLabel;

// The progress of a running catalogue installation: a rounded bar and a line
// that says what happens ("Starting download...", the sizes received and
// expected, "Installing index...").
class LibraryInstallProgress : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 8;

    explicit LibraryInstallProgress(QWidget *parent = nullptr);

    // none: nothing recorded yet.
    void setProgress(const std::optional<LibraryIndexInstallProgress> &progress);
    // The bar's fill, clamped to 0..1.
    double fraction() const;
    QString text() const;

    // The line for a record (empty texts: English).
    static QString textFor(const std::optional<LibraryIndexInstallProgress> &progress,
                           const QString &startingText, const QString &processingText);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _refresh();

    std::optional<LibraryIndexInstallProgress> _progress;
    QLabel *_label;
};
