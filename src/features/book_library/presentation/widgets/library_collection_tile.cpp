/*
 * Builds one catalogue card and keeps its variable parts in step with a state handed in from
 * outside. The constructor lays the card out once, from the image and chips down to the actions,
 * with the coming-soon chip and the notice hidden. After that setState switches those two and
 * passes the state on to the actions. A clicked sample leaves as sampleChosen, and a palette
 * change runs _applyColors again.
 */
#include "features/book_library/presentation/widgets/library_collection_tile.h"

#include "features/book_library/presentation/widgets/library_asset_icon.h"
#include "features/book_library/presentation/widgets/library_info_chip.h"
#include "features/book_library/presentation/widgets/library_plain_features.h"
#include "features/book_library/presentation/widgets/library_sample_filter_chip.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kTileIconSize = 72;

} // namespace

LibraryCollectionTile::LibraryCollectionTile(const Content &content, QWidget *parent)
    : QFrame(parent)
    , _content(content)
    , _title(new QLabel(content.title, this))
    , _description(new QLabel(content.description, this))
    , _notice(new QLabel(content.unavailableNotice, this))
    , _comingSoon(new LibraryInfoChip(content.comingSoonLabel, LibraryInfoChip::Tone::accent, this))
    , _actions(new LibraryCollectionActions(this))
{
    // The object name follows the id, so the id "aozora" gives "aozoraTile".
    setObjectName(content.id + QStringLiteral("Tile"));
    setProperty("themeRole", QStringLiteral("card"));
    setFrameShape(QFrame::NoFrame);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    // Image beside the title and the chips.
    auto *head = new QHBoxLayout();
    head->setSpacing(16);
    head->addWidget(new LibraryAssetIcon(content.imagePath, kTileIconSize, this), 0, Qt::AlignTop);
    auto *headText = new QVBoxLayout();
    headText->setSpacing(8);
    _title->setObjectName(QStringLiteral("tileTitle"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    headText->addWidget(_title);
    auto *infoHolder = new QWidget(this);
    auto *info = new FlowLayout(infoHolder, 6, 6);
    info->setContentsMargins(0, 0, 0, 0);
    for (const QString &label : {content.language, content.freeLabel}) {
        auto *chip = new LibraryInfoChip(label, LibraryInfoChip::Tone::neutral, infoHolder);
        info->addWidget(chip);
        _infoChips.append(chip);
    }
    // The chip was created under the tile because infoHolder did not exist yet in the initializer
    // list. It moves here to sit in the same flow as the other chips, but stays out of _infoChips
    // because its visibility depends on the state.
    _comingSoon->setParent(infoHolder);
    _comingSoon->setObjectName(QStringLiteral("comingSoonChip"));
    // An explicit hide keeps the chip hidden when the tile itself is shown; setState decides from
    // then on.
    _comingSoon->hide();
    info->addWidget(_comingSoon);
    headText->addWidget(infoHolder);
    auto *categoryHolder = new QWidget(this);
    auto *categories = new FlowLayout(categoryHolder, 6, 6);
    categories->setContentsMargins(0, 0, 0, 0);
    for (const QString &label : content.categories) {
        auto *chip = new LibraryInfoChip(label, LibraryInfoChip::Tone::neutral, categoryHolder);
        categories->addWidget(chip);
        _infoChips.append(chip);
    }
    headText->addWidget(categoryHolder);
    // The stretch gives the text column all the width the image leaves, so the chips have room
    // before they wrap.
    head->addLayout(headText, 1);
    column->addLayout(head);

    _description->setWordWrap(true);
    // The description is shown literally: characters that look like markup are not interpreted.
    _description->setTextFormat(Qt::PlainText);
    QFont descriptionFont = _description->font();
    descriptionFont.setPixelSize(14);
    _description->setFont(descriptionFont);
    column->addWidget(_description);

    auto *sampleHolder = new QWidget(this);
    sampleHolder->setObjectName(QStringLiteral("sampleChips"));
    auto *samples = new FlowLayout(sampleHolder, 8, 8);
    samples->setContentsMargins(0, 0, 0, 0);
    for (const QString &sample : content.samples) {
        auto *chip = new LibrarySampleFilterChip(sample, sampleHolder);
        // The sample is captured by value because content belongs to the caller and may be gone by
        // the time of a click.
        connect(chip, &LibrarySampleFilterChip::clicked, this, [this, sample] { emit sampleChosen(sample); });
        samples->addWidget(chip);
        _samples.append(chip);
    }
    column->addWidget(sampleHolder);

    column->addWidget(new LibraryPlainFeatures(content.features, this));

    _notice->setObjectName(QStringLiteral("unavailableNotice"));
    _notice->setWordWrap(true);
    QFont noticeFont = _notice->font();
    noticeFont.setPixelSize(13);
    noticeFont.setWeight(QFont::DemiBold);
    _notice->setFont(noticeFont);
    _notice->hide();
    column->addWidget(_notice);
    column->addWidget(_actions);
    // Runs last because it needs the description and notice labels in place.
    _applyColors();
}

void LibraryCollectionTile::setState(const LibraryCollectionActions::State &state)
{
    // An installed catalogue does not show the chip even when the index names no package for it.
    _comingSoon->setVisible(state.comingSoon && !state.installed);
    // Before the first check nothing is known about availability, so the notice waits for checked.
    _notice->setVisible(state.checked && !state.available);
    _actions->setState(state);
}

void LibraryCollectionTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // _applyColors sets palettes on the two labels only, not on the tile, so it does not bring
    // this event back here.
    if (event->type() == QEvent::PaletteChange)
        _applyColors();
}

void LibraryCollectionTile::_applyColors()
{
    const SchemeColors colors = SchemeColors::of(this);
    // Starting from the label's own palette changes one role and keeps the rest. A role set this
    // way no longer follows the parent, which is why a palette change has to set it again.
    QPalette description = _description->palette();
    description.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    _description->setPalette(description);
    QPalette notice = _notice->palette();
    notice.setColor(QPalette::WindowText, palette().color(QPalette::BrightText));
    _notice->setPalette(notice);
}
