#pragma once

#include "features/notifications/public_message.h"

#include <QDialog>
#include <QList>

#include <qcoro/qcorotask.h>

// The announcement dialog of messages the user has not seen yet. Only its OK
// button closes it, so no announcement is dismissed by a stray key.
class PublicMessageDialog : public QDialog
{
    Q_OBJECT
public:
    PublicMessageDialog(const QList<PublicMessage> &messages, QWidget *parent = nullptr);

    // Shows the dialog over the parent's window; completes when it closes.
    // Completes at once for no messages.
    static QCoro::Task<> show(QWidget *parent, QList<PublicMessage> messages);
    using QDialog::show;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
