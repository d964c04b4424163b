#pragma once

#include "core/utils/resource_entry.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppLocalizations;
class LibraryCollectionHeader;
class LibraryCollectionTile;
class LibraryCollectionsController;
class QVBoxLayout;
class WindowServices;

// The Explore tab's start page: one tile per public catalogue (Aozora Bunko,
// Project Gutenberg) that tells whether it can be downloaded and is
// installed, installs it with a progress bar, uninstalls it after asking,
// and opens it (optionally with a sample search) through the host's
// callbacks. The availability check starts when the page is first shown;
// an installation's failure shows once in a snack bar.
class LibraryCollectionsView : public QWidget
{
    Q_OBJECT
public:
    using OpenCallback = std::function<void(std::optional<QString> query)>;

    // The page of a window, over its resource index and catalogue services.
    LibraryCollectionsView(WindowServices &services, OpenCallback openAozora, OpenCallback openGutenberg,
                           QWidget *parent = nullptr);
    // The page over the given controller, which it takes over.
    LibraryCollectionsView(LibraryCollectionsController *controller, OpenCallback openAozora,
                           OpenCallback openGutenberg, QWidget *parent = nullptr);
    ~LibraryCollectionsView() override;

    // "0 MB" for 0 or less; MB from 1048576 (one decimal below 10 MB), KB
    // from 1024, else B.
    static QString formatLibraryBytes(qint64 bytes);
    // The download's size, else the unpacked size, else unknownSize.
    static QString installedSizeLabel(const std::optional<ResourceEntry> &resource,
                                      const QString &unknownSize = QStringLiteral("Unknown size"));

    LibraryCollectionsController *controller() const { return _controller; }
    LibraryCollectionHeader *header() const { return _header; }
    LibraryCollectionTile *tile(const QString &id) const;

    // Asks "Uninstall <title>?" and uninstalls on confirmation.
    QCoro::Task<> confirmUninstall(QString id);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _build();
    void _buildTiles();
    void _refresh();

    LibraryCollectionsController *_controller;
    OpenCallback _openAozora;
    OpenCallback _openGutenberg;
    LibraryCollectionHeader *_header = nullptr;
    QVBoxLayout *_tileColumn = nullptr;
    QList<QPointer<LibraryCollectionTile>> _tiles;
    const AppLocalizations *_builtWith = nullptr;
    bool _started = false;
};
