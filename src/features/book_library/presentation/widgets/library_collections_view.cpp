/*
 * Shows the catalogue tiles in a scrolling column and joins them to the controller in both
 * directions. Requests from a tile go to the controller or to the open callbacks, and each changed
 * signal runs _refresh, which copies the controller's state into the tiles and shows a waiting
 * failure. The first show starts the availability check. When the texts change, the tiles are
 * deleted and built again; their state is then read back from the controller.
 */
#include "features/book_library/presentation/widgets/library_collections_view.h"

#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/books/book_actions_support.h"
#include "features/book_library/presentation/widgets/library_collection_header.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "l10n/app_localizations.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The widest the tile column gets; on a wider page the rest becomes margin on both sides.
constexpr int kCollectionsMaxListWidth = 760;

const QString kCollectionsAozoraImage = QStringLiteral(":/assets/library/aozorabunko.png");
const QString kCollectionsGutenbergImage = QStringLiteral(":/assets/library/project_gutenberg.png");

const QStringList &collectionsGutenbergSamples()
{
    static const QStringList samples = {
        QStringLiteral("Pride and Prejudice"),
        QStringLiteral("Moby Dick"),
        QStringLiteral("Frankenstein"),
        QStringLiteral("Sherlock Holmes"),
    };
    return samples;
}

// Collects the fixed texts of one tile in the current language. Any id other than the Aozora one
// gets the Gutenberg content, so a third catalogue would need its own branch.
LibraryCollectionTile::Content collectionsTileContent(const QString &id, const AppLocalizations &texts)
{
    LibraryCollectionTile::Content content;
    content.id = id;
    content.freeLabel = texts.exploreFree();
    content.comingSoonLabel = texts.exploreComingSoon();
    content.unavailableNotice = texts.exploreNotAvailableInCountry();
    if (id == LibraryCollectionsController::aozoraId) {
        content.imagePath = kCollectionsAozoraImage;
        content.title = texts.exploreAozoraTitle();
        // Language names stay in their own language.
        content.language = QStringLiteral("日本語");
        content.categories = {texts.exploreAozoraCategoryLiterature(), texts.exploreAozoraCategoryFiction(),
                              texts.exploreAozoraCategoryPoetryEssays()};
        content.description = texts.exploreAozoraDescription();
        content.samples = AozoraFilterSidebar::sampleSearches();
        content.features = {texts.exploreAozoraFeatureVertical(), texts.exploreFeatureOfflineSearch(),
                            texts.exploreFeatureImport()};
    } else {
        content.imagePath = kCollectionsGutenbergImage;
        content.title = texts.exploreGutenbergTitle();
        content.language = QStringLiteral("English");
        content.categories = {texts.exploreGutenbergCategoryLiterature(),
                              texts.exploreGutenbergCategoryHistoryPhilosophy(),
                              texts.exploreGutenbergCategoryScienceReference()};
        content.description = texts.exploreGutenbergDescription();
        content.samples = collectionsGutenbergSamples();
        content.features = {texts.exploreGutenbergFeatureFilters(), texts.exploreFeatureOfflineSearch(),
                            texts.exploreFeatureImport()};
    }
    return content;
}

} // namespace

// Makes a controller from the window's services and hands it to the other constructor, which takes
// ownership.
LibraryCollectionsView::LibraryCollectionsView(WindowServices &services, OpenCallback openAozora,
                                               OpenCallback openGutenberg, QWidget *parent)
    : LibraryCollectionsView(
          new LibraryCollectionsController(
              services.assetManager(), LibraryCollectionsController::accessOf(services.aozoraDatabaseService()),
              LibraryCollectionsController::accessOf(services.gutenbergDatabaseService())),
          std::move(openAozora), std::move(openGutenberg), parent)
{
}

LibraryCollectionsView::LibraryCollectionsView(LibraryCollectionsController *controller, OpenCallback openAozora,
                                               OpenCallback openGutenberg, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
    , _openAozora(std::move(openAozora))
    , _openGutenberg(std::move(openGutenberg))
{
    setObjectName(QStringLiteral("LibraryCollectionsView"));
    // The controller goes with the page.
    _controller->setParent(this);
    // Connected before _build, which makes the tiles and fills them through a direct call of
    // _refresh, without waiting for a signal.
    connect(_controller, &LibraryCollectionsController::changed, this, &LibraryCollectionsView::_refresh);
    _build();
}

LibraryCollectionsView::~LibraryCollectionsView() = default;

// Uses steps of 1024 and one decimal below 10 MB: 5242880 bytes give "5.0 MB", 12582912 give "12
// MB", 2048 give "2 KB" and 500 give "500 B". Zero and negative sizes give "0 MB".
QString LibraryCollectionsView::formatLibraryBytes(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 MB");
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte) {
        const double megabytes = double(bytes) / double(mebibyte);
        return QString::number(megabytes, 'f', megabytes >= 10 ? 0 : 1) + QStringLiteral(" MB");
    }
    if (bytes >= 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" B");
}

// Prefers the download size and falls back to the extracted size. With a download size of 0 and an
// extracted size of 3145728 the label is "3.0 MB"; with neither known it is the text passed in.
QString LibraryCollectionsView::installedSizeLabel(const std::optional<ResourceEntry> &resource,
                                                   const QString &unknownSize)
{
    if (!resource)
        return unknownSize;
    if (resource->downloadSizeBytes > 0)
        return formatLibraryBytes(resource->downloadSizeBytes);
    if (resource->extractedSizeBytes > 0)
        return formatLibraryBytes(resource->extractedSizeBytes);
    return unknownSize;
}

LibraryCollectionTile *LibraryCollectionsView::tile(const QString &id) const
{
    for (const QPointer<LibraryCollectionTile> &tile : _tiles) {
        // The guarded pointers turn null when a tile is deleted, so they are tested before use.
        if (tile && tile->id() == id)
            return tile;
    }
    return nullptr;
}

void LibraryCollectionsView::_build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new LibraryCollectionHeader(BookActionsSupport::textsOf(this).exploreTab(), this);
    column->addWidget(_header);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("collectionsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar and a resizable content widget, the tiles follow the width of the
    // page and wrap instead of running off to the side.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 8, 24, 24);
    auto *list = new QWidget(content);
    list->setMaximumWidth(kCollectionsMaxListWidth);
    _tileColumn = new QVBoxLayout(list);
    _tileColumn->setContentsMargins(0, 0, 0, 0);
    _tileColumn->setSpacing(20);
    // Takes the spare height below the tiles. Tiles are inserted before it by index, so it stays
    // last.
    _tileColumn->addStretch(1);
    centre->addStretch(1);
    // The large factor gives the list nearly all the width until it reaches its maximum; the equal
    // stretches on both sides then share the rest and keep it centred.
    centre->addWidget(list, 100);
    centre->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    _buildTiles();
}

void LibraryCollectionsView::_buildTiles()
{
    // Deleted at once, not later, so the old tiles are out of the layout before the new ones are
    // inserted from position 0. Deleting a null pointer does nothing.
    for (const QPointer<LibraryCollectionTile> &tile : std::as_const(_tiles))
        delete tile.data();
    _tiles.clear();
    // Remembers which texts the tiles were made with, so changeEvent can tell whether a rebuild is
    // needed.
    _builtWith = AppLocalizations::of(this);
    const AppLocalizations &texts = BookActionsSupport::textsOf(this);
    _header->setTitle(texts.exploreTab());
    int at = 0;
    for (const QString &id : {LibraryCollectionsController::aozoraId, LibraryCollectionsController::gutenbergId}) {
        auto *tile = new LibraryCollectionTile(collectionsTileContent(id, texts), _tileColumn->parentWidget());
        // Copied into the two handlers below. A callback may be empty, and each handler then
        // ignores the click.
        const OpenCallback open = id == LibraryCollectionsController::aozoraId ? _openAozora : _openGutenberg;
        connect(tile, &LibraryCollectionTile::sampleChosen, this, [open](const QString &sample) {
            if (open)
                open(sample);
        });
        connect(tile->actions(), &LibraryCollectionActions::openRequested, this, [open] {
            // No sample means the catalogue is opened without a search; the handler above passes
            // the chosen text instead.
            if (open)
                open(std::nullopt);
        });
        connect(tile->actions(), &LibraryCollectionActions::installRequested, this,
                [this, id] { _controller->installLibrary(id); });
        // Removal goes through a question first, while installing starts straight away.
        connect(tile->actions(), &LibraryCollectionActions::uninstallRequested, this,
                [this, id] { confirmUninstall(id); });
        _tileColumn->insertWidget(at++, tile);
        _tiles.append(tile);
    }
    // New tiles know nothing of the current state, so it is filled in here, also in the middle of
    // an installation.
    _refresh();
}

void LibraryCollectionsView::_refresh()
{
    const AppLocalizations &texts = BookActionsSupport::textsOf(this);
    const std::optional<QString> installing = _controller->installingId();
    for (const QPointer<LibraryCollectionTile> &tile : std::as_const(_tiles)) {
        if (!tile)
            continue;
        const QString id = tile->id();
        LibraryCollectionActions::State state;
        state.checked = _controller->isChecked();
        state.available = _controller->isAvailable(id);
        state.installed = _controller->isInstalled(id);
        // While "aozora" installs, its tile gets installing and the Gutenberg tile gets
        // otherInstalling. With no installation the optional is empty and equals no id, so both
        // are false for both tiles.
        state.installing = installing == id;
        state.otherInstalling = installing && *installing != id;
        state.comingSoon = _controller->isComingSoon(id);
        state.sizeLabel = installedSizeLabel(_controller->resource(id), texts.unknownSize());
        // The controller keeps the last progress after an installation ends, so it is passed on
        // only to the tile that is installing now.
        if (state.installing)
            state.progress = _controller->progress();
        tile->setState(state);
    }
    // A failure shows once.
    const QString error = _controller->errorMessage();
    if (!error.isEmpty()) {
        // Read before the clearing below, which resets the message and the write cause together.
        const std::optional<WriteFailure> writeFailure = _controller->errorWriteFailure();
        // Cleared before the notice is shown: the controller signals once more when it ends the
        // failed installation, and that refresh must find no message.
        _controller->clearErrorMessage();
        // Said in plain words: a disk that cannot take it, or a download
        // that failed, whose own line (an address, "Connection refused")
        // waits behind Details.
        if (writeFailure)
            WriteFailureNotice::show(this, texts.installFailedCatalogue(), *writeFailure);
        else
            CopyableSnackBar::showFailure(this, texts.downloadFailedCatalogue(), texts.exploreInstallFailed(error));
    }
}

// The id is taken by value because the coroutine outlives the signal handler that started it.
QCoro::Task<> LibraryCollectionsView::confirmUninstall(QString id)
{
    // Used only before the wait. The tiles may be rebuilt while the question is open, so this
    // pointer must not be read after it.
    const LibraryCollectionTile *shown = tile(id);
    if (!shown)
        co_return;
    const QPointer<LibraryCollectionsView> self(this);
    const AppLocalizations &texts = BookActionsSupport::textsOf(this);
    const QString title = shown->content().title;
    // Named locals: GCC 12 may destroy a temporary passed into a coroutine
    // call inside co_await twice.
    const QString heading = texts.exploreUninstallTitle(title);
    const QString body = texts.exploreUninstallMessage(title);
    const QString cancel = texts.cancel();
    const QString uninstall = texts.exploreUninstall();
    const bool confirmed = co_await BookActionsSupport::askConfirmation(this, heading, body, cancel, uninstall);
    // The page may have closed while the question was open; _controller is its child and would be
    // gone with it.
    if (!self || !confirmed)
        co_return;
    // If an installation started while the question was open, the controller ignores this call.
    co_await _controller->uninstallLibrary(id);
}

void LibraryCollectionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows, such as a return to this page, do not repeat the check.
    if (_started)
        return;
    // The page starts when first shown: a window that never opens Explore
    // asks the network nothing.
    _started = true;
    _controller->checkAvailability();
}

void LibraryCollectionsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Moving to another parent counts too, because the texts are looked up from this widget and
    // may differ there. If the lookup gives the same texts as before, the tiles are kept.
    if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        && AppLocalizations::of(this) != _builtWith)
        _buildTiles();
}
