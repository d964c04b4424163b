#pragma once

#include "features/notifications/public_message.h"

#include <QDialog>
#include <QList>

#include <qcoro/qcorotask.h>

// The whole inbox, newest first, in a rounded card. It marks nothing seen;
// its caller does once it has closed.
class MessageInboxDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int cornerRadius = 24;
    static constexpr int maxWidth = 420;
    static constexpr int maxHeight = 520;
    static constexpr int padding = 20;

    MessageInboxDialog(const QList<PublicMessage> &messages, QWidget *parent = nullptr);

    // Shows the dialog over the parent's window; completes when it closes.
    static QCoro::Task<> show(QWidget *parent, QList<PublicMessage> messages);
    using QDialog::show;

    // "2025-03-07 09:05", in the time's own zone.
    static QString _formatDateTime(const QDateTime &time);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _surface;
};
