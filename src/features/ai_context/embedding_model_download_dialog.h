#pragma once

#include <QDialog>
#include <QPointer>

class LocalEmbeddingModelManager;
class QPushButton;

// Asks before the one-time model download: "Cancel" closes, "Download"
// starts the download (without waiting for it) and closes.
class EmbeddingModelDownloadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmbeddingModelDownloadDialog(LocalEmbeddingModelManager &manager, QWidget *parent = nullptr);

    QPushButton *downloadButton() const { return _download; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QPointer<LocalEmbeddingModelManager> _manager;
    QPushButton *_download;
    QPushButton *_cancel;
};
