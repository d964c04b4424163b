// The metadata panel's widgets: building, showing the book, the sync
// section, the read button, the file location and the empty state. The
// editing and the writes are in metadata_panel_editing.cpp.
#include "features/book_library/presentation/widgets/metadata_panel.h"

#include "services/window_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/collection_autocomplete_field.h"
#include "features/book_library/presentation/widgets/reading_track_section.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "l10n/app_localizations.h"
#include "platform/file_manager.h"
#include "services/theme_manager.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"
#include "shared/widgets/progress_spinner.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label column has one fixed width, so that the values of the separate rows line up although
// each row has a layout of its own.
constexpr int kLabelWidth = 90;
constexpr int kCoverWidth = 200;
constexpr int kCoverHeight = 300;

// A value shown as text that starts its field's edit when clicked.
class ClickableLabel final : public QLabel
{
public:
    // The callback runs on a completed left click. The horizontal size policy ignores the text's
    // own width, so a long value wraps within the panel instead of widening it; the minimum height
    // keeps a line to click on.
    explicit ClickableLabel(std::function<void()> onClick, QWidget *parent)
        : QLabel(parent)
        , _onClick(std::move(onClick))
    {
        setCursor(Qt::IBeamCursor);
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumHeight(22);
    }

protected:
    // Accepting the press stops it from passing on to the parents and makes this label the
    // receiver of the release that follows.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must still be inside the label: moving the pointer away before letting go
        // cancels the click, as with a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onClick)
            _onClick();
    }

private:
    std::function<void()> _onClick;
};

// The darkening band over the cover's lower edge while a download runs.
class DownloadOverlay final : public QWidget
{
public:
    explicit DownloadOverlay(QWidget *parent)
        : QWidget(parent)
    {
        // Clicks pass through the band to the cover underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient band(0, 0, 0, height());
        band.setColorAt(0, QColor(0, 0, 0, 0));
        band.setColorAt(1, QColor(0, 0, 0, 190));
        QPainterPath shape;
        // The rounded shape starts 8 px above the widget and is clipped to it, so the upper
        // corners fall outside and the lower ones alone appear round, matching the cover's radius
        // of 8.
        shape.addRoundedRect(QRectF(rect()).adjusted(0, -8, 0, 0), 8, 8);
        painter.setClipRect(rect());
        painter.fillPath(shape, band);
    }
};

QString rgba(const QColor &color)
{
    // QColor::name() leaves out the alpha, so translucent colours are written out for style sheets
    // here. The alpha is a fraction with three decimals: black at half opacity becomes about
    // "rgba(0, 0, 0, 0.500)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

void setPixelFont(QWidget *widget, int pixels, QFont::Weight weight = QFont::Normal)
{
    // Starts from the widget's present font, so the family and other traits stay and just size and
    // weight change.
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

// These colours are the same under every theme; the other colours of the sync states and stars
// come from the scheme.
const QColor kAmberStar(255, 179, 0);
const QColor kSyncedGreen(76, 175, 80);
const QColor kCloudOnlyAmber(255, 193, 7);

} // namespace

// Pairs the stored code with the name shown, which is written in the language itself and so needs
// no translation. The order here is the order of the choices. _refreshLanguageChoices() compares
// the codes exactly with a normalized one, so a new entry must use the normalized form.
const QList<MetadataPanel::LanguageOption> &MetadataPanel::languageOptions()
{
    static const QList<LanguageOption> options = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh-hans"), QStringLiteral("简体中文")},
        {QStringLiteral("zh-hant"), QStringLiteral("繁體中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("la"), QStringLiteral("Latina")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
    };
    return options;
}

MetadataPanel::MetadataPanel(WindowServices &context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _fileLocationOpener([](const QString &path) { FileManager::showItem(path); })
{
    setObjectName(QStringLiteral("metadataPanel"));
    setAutoFillBackground(true);
    // The widgets must exist before anything else runs: _retheme() and _refresh() use them without
    // null checks.
    _build();
    // The panel also works without a book service: the sync state then reads as local only, and
    // the read button's handler returns at once.
    if (BookService *books = _context.bookService()) {
        connect(books, &BookService::changed, this, [this] {
            if (!_book)
                return;
            // A notice may mean that the file has arrived or gone, so its existence is looked up
            // again. _refreshDynamic() leaves the inputs alone, so a notice arriving during an
            // edit does not overwrite what is being typed.
            _queueFileExistenceLoad();
            _refreshDynamic();
        });
    }
    connect(&_context.cachedFileExistence(), &CachedFileExistence::invalidationRevisionChanged, this,
            [this] { _queueFileExistenceLoad(); });
    // The window's theme is put on the window when the theme changes; the
    // panel follows it in the next turn (its own palette, see _retheme).
    connect(&_context.themeManager(), &ThemeManager::themeIdChanged, this, [this] {
        // Passing the panel as the context object drops the queued call if the panel is destroyed
        // before it runs.
        QMetaObject::invokeMethod(this, [this] {
            _retheme();
            _refresh();
        }, Qt::QueuedConnection);
    });
    _retheme();
    _refresh();
}

MetadataPanel::~MetadataPanel() = default;

// --- building ------------------------------------------------------------------------------

void MetadataPanel::_build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The empty state and the scroll area share the same layout; _refresh() shows one of them,
    // depending on whether there is a book.
    _emptyState = _buildEmptyState();
    outer->addWidget(_emptyState);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("metadataPanelScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    // There is no sideways scrolling, so the content has to fit the panel's width; this is why
    // values wrap and ignore their own width hint.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll);

    _content = new QWidget(_scroll);
    _content->setObjectName(QStringLiteral("metadataPanelContent"));
    // A click on the panel's background takes the focus, which ends an edit.
    _content->setFocusPolicy(Qt::ClickFocus);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(0);

    // The row is a widget of its own so that hiding it in setShowCloseButton() also takes away its
    // bottom margin of 16.
    _closeRow = new QWidget(_content);
    auto *closeLayout = new QHBoxLayout(_closeRow);
    closeLayout->setContentsMargins(0, 0, 0, 16);
    closeLayout->addStretch(1);
    _closeButton = new QToolButton(_closeRow);
    _closeButton->setObjectName(QStringLiteral("closeDetailsButton"));
    _closeButton->setAutoRaise(true);
    _closeButton->setIconSize(QSize(20, 20));
    // A button without a focus policy lets the click's focus go up to _content, so pressing it
    // ends a running edit as a click on the background does.
    _closeButton->setFocusPolicy(Qt::NoFocus);
    connect(_closeButton, &QToolButton::clicked, this, &MetadataPanel::closeRequested);
    closeLayout->addWidget(_closeButton);
    column->addWidget(_closeRow);

    column->addWidget(_buildCoverBox(), 0, Qt::AlignHCenter);
    column->addSpacing(20);

    // The title follows the same pattern as the fields below, a text and an input of which
    // _refreshEditors() shows one, but it has no label and spans the full width. Both use the same
    // font, so switching hardly moves the layout.
    _titleView = new ClickableLabel([this] { _startEditing(kTitle); }, _content);
    _titleView->setObjectName(QStringLiteral("titleView"));
    setPixelFont(_titleView, 22, QFont::DemiBold);
    _titleController = new QLineEdit(_content);
    _titleController->setObjectName(QStringLiteral("titleInput"));
    setPixelFont(_titleController, 22, QFont::DemiBold);
    _titleController->installEventFilter(this);
    connect(_titleController, &QLineEdit::returnPressed, this, &MetadataPanel::_finishEditing);
    column->addWidget(_titleView);
    column->addWidget(_titleController);
    column->addSpacing(12);

    column->addWidget(_buildCompactField(kAuthor, &_authorController));
    column->addWidget(_buildCompactField(kPublisher, &_publisherController));
    column->addWidget(_buildPublishDateField());
    column->addWidget(_buildReadOnlyRow(&_addedView));
    column->addWidget(_buildRatingRow());
    column->addWidget(_buildLanguageField());
    column->addWidget(_buildCollectionField());
    column->addWidget(_buildDescriptionField());

    column->addSpacing(12);
    column->addWidget(_buildTagsSection());
    column->addSpacing(16);
    _readingTrack = new ReadingTrackSection(_context, _content);
    column->addWidget(_readingTrack);
    column->addSpacing(16);
    column->addWidget(_buildSyncSection());
    column->addSpacing(16);

    _readButton = new QPushButton(_content);
    _readButton->setObjectName(QStringLiteral("readButton"));
    _readButton->setMinimumHeight(44);
    _readButton->setFocusPolicy(Qt::NoFocus);
    _readButton->setCursor(Qt::PointingHandCursor);
    setPixelFont(_readButton, 14, QFont::DemiBold);
    // The spinner is a child of the button and in no layout; _refreshDynamic() places it beside
    // the text whenever it shows it.
    _readSpinner = new ProgressSpinner(16, std::nullopt, _readButton);
    _readSpinner->hide();
    connect(_readButton, &QPushButton::clicked, this, &MetadataPanel::_openBook);
    column->addWidget(_readButton);
    column->addSpacing(12);
    column->addWidget(_buildFileLocationSection());
    column->addStretch(1);

    // The content goes into the scroll area last, when its layout is in place; from then on the
    // scroll area owns it.
    _scroll->setWidget(_content);
}

// Puts the cover and the download band into a box of fixed size. Both are placed by hand, without
// a layout, so that the band can lie over the cover. The shadow is set on the box and so falls
// around the picture as a whole.
QWidget *MetadataPanel::_buildCoverBox()
{
    _coverBox = new QWidget(_content);
    _coverBox->setObjectName(QStringLiteral("coverBox"));
    _coverBox->setFixedSize(kCoverWidth, kCoverHeight);
    auto *shadow = new QGraphicsDropShadowEffect(_coverBox);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    _coverBox->setGraphicsEffect(shadow);

    _cover = new BookCover(_context, _coverBox);
    _cover->setObjectName(QStringLiteral("metadataCover"));
    _cover->setGeometry(0, 0, kCoverWidth, kCoverHeight);
    _cover->setFit(CoverFit::contain);
    _cover->setBorderRadius(8);
    _cover->setCursor(Qt::PointingHandCursor);
    _cover->installEventFilter(this);

    _downloadOverlay = new DownloadOverlay(_coverBox);
    _downloadOverlay->setObjectName(QStringLiteral("downloadOverlay"));
    // The band fills the lowest 64 px, from y = 236 to 300, and must move along if the cover's
    // height changes.
    _downloadOverlay->setGeometry(0, kCoverHeight - 64, kCoverWidth, 64);
    auto *band = new QVBoxLayout(_downloadOverlay);
    band->setContentsMargins(12, 16, 12, 12);
    band->setSpacing(6);
    band->addStretch(1);
    _downloadText = new QLabel(_downloadOverlay);
    _downloadText->setObjectName(QStringLiteral("downloadProgressText"));
    _downloadText->setAlignment(Qt::AlignCenter);
    _downloadText->setStyleSheet(QStringLiteral("color: white;"));
    setPixelFont(_downloadText, 12, QFont::DemiBold);
    band->addWidget(_downloadText);
    _downloadBar = new QProgressBar(_downloadOverlay);
    _downloadBar->setObjectName(QStringLiteral("downloadProgressBar"));
    _downloadBar->setFixedHeight(4);
    _downloadBar->setTextVisible(false);
    // The bar counts in thousandths of the download, which avoids putting byte counts into the int
    // range of a progress bar.
    _downloadBar->setRange(0, 1000);
    band->addWidget(_downloadBar);
    _downloadOverlay->hide();
    return _coverBox;
}

// A row of a 90-wide label and the value.
QWidget *MetadataPanel::_labelledRow(const QString &key, QWidget *value)
{
    auto *row = new QWidget(_content);
    row->setObjectName(key + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(8);
    auto *label = new QLabel(row);
    label->setObjectName(key + QStringLiteral("Label"));
    // The label gets no text here. _refresh() reads this key back and looks up the caption with
    // _labelOf(), so a language change needs no knowledge of the single rows.
    label->setProperty("fieldKey", key);
    label->setFixedWidth(kLabelWidth);
    label->setMinimumHeight(22);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setPixelFont(label, 13);
    // The list lets _retheme() and _refresh() reach the captions; a label left out of it would
    // stay without text.
    _rowLabels.append(label);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addWidget(value, 1);
    return row;
}

// Builds the text and input pair of a simple one-line field. The input is handed back through the
// pointer, while the text label is stored directly: kAuthor goes to _authorView and every other
// key to _publisherView. A further field built this way would need a branch of its own, or it
// would replace the publisher's label.
QWidget *MetadataPanel::_buildCompactField(const QString &key, QLineEdit **editor)
{
    auto *value = new QWidget(_content);
    auto *stack = new QVBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    auto *view = new ClickableLabel([this, key] { _startEditing(key); }, value);
    view->setObjectName(key + QStringLiteral("View"));
    setPixelFont(view, 14);
    *editor = new QLineEdit(value);
    (*editor)->setObjectName(key + QStringLiteral("Input"));
    (*editor)->installEventFilter(this);
    connect(*editor, &QLineEdit::returnPressed, this, &MetadataPanel::_finishEditing);
    stack->addWidget(view);
    stack->addWidget(*editor);
    if (key == kAuthor)
        _authorView = view;
    else
        _publisherView = view;
    return _labelledRow(key, value);
}

QWidget *MetadataPanel::_buildPublishDateField()
{
    auto *value = new QWidget(_content);
    auto *stack = new QVBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    _publishDateView = new ClickableLabel([this] { _startEditing(kPublishDate); }, value);
    _publishDateView->setObjectName(QStringLiteral("publishDateView"));
    setPixelFont(_publishDateView, 14);
    _publishDateController = new QLineEdit(value);
    _publishDateController->setObjectName(QStringLiteral("publishDateInput"));
    _publishDateController->setMaxLength(15);
    // The pattern limits which characters can be typed, not whether they form a date:
    // "0044-03-15BC" passes, a space does not. Since the empty text and each partial entry match
    // too, the validator does not hold back returnPressed, and the check of the date is left to
    // the finishing step.
    _publishDateController->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9bBcC-]*")), _publishDateController));
    _publishDateController->setPlaceholderText(kDateHint);
    setPixelFont(_publishDateController, 12);
    _publishDateController->installEventFilter(this);
    connect(_publishDateController, &QLineEdit::returnPressed, this, &MetadataPanel::_finishPublishDateEditing);
    stack->addWidget(_publishDateView);
    stack->addWidget(_publishDateController);
    return _labelledRow(kPublishDate, value);
}

// The label is created here and handed back through the pointer. It is a plain QLabel, not a
// clickable one, because this value has no input. The object name and the key are fixed, so the
// method serves a single row.
QWidget *MetadataPanel::_buildReadOnlyRow(QLabel **value)
{
    *value = new QLabel(_content);
    (*value)->setObjectName(QStringLiteral("addedToLibraryView"));
    (*value)->setMinimumHeight(22);
    setPixelFont(*value, 14);
    return _labelledRow(QStringLiteral("addedToLibrary"), *value);
}

QWidget *MetadataPanel::_buildRatingRow()
{
    auto *value = new QWidget(_content);
    auto *stars = new QHBoxLayout(value);
    stars->setContentsMargins(0, 0, 0, 0);
    stars->setSpacing(0);
    for (int n = 1; n <= 5; ++n) {
        auto *star = new QToolButton(value);
        star->setObjectName(QStringLiteral("ratingStar%1").arg(n));
        star->setAutoRaise(true);
        star->setFocusPolicy(Qt::NoFocus);
        star->setIconSize(QSize(24, 24));
        star->setCursor(Qt::PointingHandCursor);
        // n is captured by value, because the loop is long over when a star is clicked. The stars
        // are kept in order, so star n is found at index n - 1.
        connect(star, &QToolButton::clicked, this, [this, n] { auto rating = _setRating(n); });
        stars->addWidget(star);
        _stars.append(star);
    }
    stars->addStretch(1);
    return _labelledRow(QStringLiteral("rating"), value);
}

QWidget *MetadataPanel::_buildLanguageField()
{
    auto *value = new QWidget(_content);
    auto *stack = new QVBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    _languageView = new ClickableLabel([this] { _startEditing(kLanguage); }, value);
    _languageView->setObjectName(QStringLiteral("languageView"));
    setPixelFont(_languageView, 14);
    _languageBox = new QComboBox(value);
    _languageBox->setObjectName(QStringLiteral("languageInput"));
    _languageBox->setFixedHeight(40);
    _languageBox->installEventFilter(this);
    // activated is sent for a choice made by the user, not when _refreshLanguageChoices() fills
    // the box or sets its index. The stored value is the item's code and not its name: choosing
    // 日本語 sets "ja". Choosing ends the edit at once, without Enter.
    connect(_languageBox, &QComboBox::activated, this, [this](int index) {
        if (_editingField != kLanguage || index < 0)
            return;
        _languageController = _languageBox->itemData(index).toString();
        _finishEditing();
    });
    stack->addWidget(_languageView);
    stack->addWidget(_languageBox);
    return _labelledRow(kLanguage, value);
}

QWidget *MetadataPanel::_buildCollectionField()
{
    auto *value = new QWidget(_content);
    auto *stack = new QVBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    _collectionView = new ClickableLabel([this] { _startEditing(kCollection); }, value);
    _collectionView->setObjectName(QStringLiteral("collectionView"));
    setPixelFont(_collectionView, 14);
    // The callback checks the field first, so a call that comes after another field has been
    // opened cannot end that other edit.
    _collectionController = new CollectionAutocompleteField({}, QString(), [this] {
        if (_editingField == kCollection)
            _finishEditing();
    }, value);
    _collectionController->setObjectName(QStringLiteral("collectionInput"));
    _collectionController->installEventFilter(this);
    stack->addWidget(_collectionView);
    stack->addWidget(_collectionController);
    return _labelledRow(kCollection, value);
}

QWidget *MetadataPanel::_buildDescriptionField()
{
    auto *value = new QWidget(_content);
    auto *stack = new QVBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    _descriptionView = new ClickableLabel([this] { _startEditing(kDescription); }, value);
    _descriptionView->setObjectName(QStringLiteral("descriptionView"));
    // The book's own text: never taken for markup.
    _descriptionView->setTextFormat(Qt::PlainText);
    setPixelFont(_descriptionView, 13);
    _descriptionController = new QPlainTextEdit(value);
    _descriptionController->setObjectName(QStringLiteral("descriptionInput"));
    _descriptionController->setMinimumHeight(120);
    // Enter adds a line here, so this input has no returnPressed to finish with. Tab moves the
    // focus on instead of typing a tab character, which gives the keyboard a way out.
    _descriptionController->setTabChangesFocus(true);
    setPixelFont(_descriptionController, 13);
    _descriptionController->installEventFilter(this);
    stack->addWidget(_descriptionView);
    stack->addWidget(_descriptionController);
    return _labelledRow(kDescription, value);
}

// Tags have two resting states, chips or a hint, and one editing state with removable chips, an
// input and a help line. The widgets for all of them are made here and stay; _refreshEditors()
// picks which are visible, and _refreshTagChips() fills the two chip rows.
QWidget *MetadataPanel::_buildTagsSection()
{
    auto *section = new QWidget(_content);
    section->setObjectName(QStringLiteral("tagsSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _tagsTitle = new QLabel(section);
    _tagsTitle->setObjectName(QStringLiteral("tagsLabel"));
    setPixelFont(_tagsTitle, 13);
    column->addWidget(_tagsTitle);

    // View: chips (or the hint); a click edits.
    _tagPreview = new QWidget(section);
    _tagPreview->setObjectName(QStringLiteral("tagPreview"));
    _tagPreview->setCursor(Qt::IBeamCursor);
    _tagPreview->installEventFilter(this);
    _tagPreviewFlow = new FlowLayout(_tagPreview, 6, 6);
    _tagHint = new QLabel(section);
    _tagHint->setObjectName(QStringLiteral("tagHint"));
    _tagHint->setCursor(Qt::IBeamCursor);
    _tagHint->installEventFilter(this);
    setPixelFont(_tagHint, 14);
    column->addWidget(_tagPreview);
    column->addWidget(_tagHint);

    // Edit: removable chips followed by the input. The box hands a click on
    // a chip's close mark to the input, which so keeps the focus.
    _tagEditor = new QWidget(section);
    _tagEditor->setObjectName(QStringLiteral("tagEditor"));
    _tagEditorFlow = new FlowLayout(_tagEditor, 6, 6);
    _tagInputController = new QLineEdit(_tagEditor);
    _tagInputController->setObjectName(QStringLiteral("tagInput"));
    _tagInputController->setMinimumWidth(120);
    _tagInputController->installEventFilter(this);
    // textEdited reports the user's typing and not setText(), so clearing the input from code does
    // not come back here. A pasted text with a comma in it is caught as well.
    connect(_tagInputController, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text.contains(QLatin1Char(',')))
            _addTagFromInput();
    });
    connect(_tagInputController, &QLineEdit::returnPressed, this, [this] {
        // The text still in the input is turned into a tag first; finishing the edit before that
        // could leave it out.
        _addTagFromInput();
        _finishEditing();
    });
    _tagEditor->setFocusProxy(_tagInputController);
    _tagEditor->setFocusPolicy(Qt::ClickFocus);
    _tagEditorFlow->addWidget(_tagInputController);
    column->addWidget(_tagEditor);
    _tagHelp = new QLabel(section);
    _tagHelp->setObjectName(QStringLiteral("tagHelp"));
    _tagHelp->setWordWrap(true);
    setPixelFont(_tagHelp, 11);
    column->addWidget(_tagHelp);
    return section;
}

QWidget *MetadataPanel::_buildSyncSection()
{
    _syncSection = new QFrame(_content);
    _syncSection->setObjectName(QStringLiteral("syncSection"));
    _syncSection->setCursor(Qt::PointingHandCursor);
    _syncSection->installEventFilter(this);
    auto *row = new QHBoxLayout(_syncSection);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(10);
    _syncMark = new QLabel(_syncSection);
    // The new label has no pixmap yet. Forgetting which mark was last drawn makes the next
    // _refreshDynamic() paint it, even if glyph and colour are the same as before.
    _syncMarkShows.reset();
    _syncMark->setObjectName(QStringLiteral("syncMark"));
    _syncMark->setFixedSize(20, 20);
    row->addWidget(_syncMark, 0, Qt::AlignVCenter);
    // The spinner sits next to the mark in the row and has the same size of 20. One of the two is
    // visible at a time, so the texts do not shift when a sync starts or ends.
    _syncSpinner = new ProgressSpinner(20, std::nullopt, _syncSection);
    _syncSpinner->setObjectName(QStringLiteral("syncSpinner"));
    _syncSpinner->hide();
    row->addWidget(_syncSpinner, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _syncTitle = new QLabel(_syncSection);
    _syncTitle->setObjectName(QStringLiteral("syncTitle"));
    setPixelFont(_syncTitle, 13, QFont::Bold);
    _syncDescription = new QLabel(_syncSection);
    _syncDescription->setObjectName(QStringLiteral("syncDescription"));
    _syncDescription->setWordWrap(true);
    setPixelFont(_syncDescription, 11);
    texts->addWidget(_syncTitle);
    texts->addWidget(_syncDescription);
    row->addLayout(texts, 1);
    _syncMenuButton = new QToolButton(_syncSection);
    _syncMenuButton->setObjectName(QStringLiteral("syncMenuButton"));
    _syncMenuButton->setAutoRaise(true);
    _syncMenuButton->setFocusPolicy(Qt::NoFocus);
    _syncMenuButton->setIconSize(QSize(20, 20));
    connect(_syncMenuButton, &QToolButton::clicked, this, &MetadataPanel::_showSyncMenu);
    row->addWidget(_syncMenuButton, 0, Qt::AlignVCenter);
    return _syncSection;
}

QWidget *MetadataPanel::_buildFileLocationSection()
{
    auto *section = new QWidget(_content);
    section->setObjectName(QStringLiteral("fileLocationSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _fileLocationTitle = new QLabel(section);
    _fileLocationTitle->setObjectName(QStringLiteral("fileLocationLabel"));
    setPixelFont(_fileLocationTitle, 12, QFont::DemiBold);
    column->addWidget(_fileLocationTitle);
    auto *path = new ElidedLabel(section);
    path->setObjectName(QStringLiteral("filePathLabel"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    path->setFont(mono);
    // _refresh() casts this pointer back to ElidedLabel to set the full path, so the object stored
    // here must stay of that type.
    _filePathLabel = path;
    column->addWidget(_filePathLabel);
    _showInFinderButton = new QToolButton(section);
    _showInFinderButton->setObjectName(QStringLiteral("showInFinderButton"));
    _showInFinderButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _showInFinderButton->setAutoRaise(true);
    _showInFinderButton->setFocusPolicy(Qt::NoFocus);
    _showInFinderButton->setIconSize(QSize(16, 16));
    setPixelFont(_showInFinderButton, 12);
    connect(_showInFinderButton, &QToolButton::clicked, this, &MetadataPanel::_openFileLocation);
    column->addWidget(_showInFinderButton, 0, Qt::AlignLeft);
    return section;
}

QWidget *MetadataPanel::_buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("metadataEmptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    _emptyIcon = new QLabel(empty);
    _emptyIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(_emptyIcon);
    _emptyTitle = new QLabel(empty);
    _emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    _emptyTitle->setAlignment(Qt::AlignCenter);
    _emptyTitle->setWordWrap(true);
    setPixelFont(_emptyTitle, 16, QFont::DemiBold);
    column->addWidget(_emptyTitle);
    _emptyDescription = new QLabel(empty);
    _emptyDescription->setObjectName(QStringLiteral("emptyDescription"));
    _emptyDescription->setAlignment(Qt::AlignCenter);
    _emptyDescription->setWordWrap(true);
    setPixelFont(_emptyDescription, 13);
    column->addWidget(_emptyDescription);
    // With a stretch of 1 above and 2 below, the group sits above the middle: of 300 px to spare,
    // 100 go above it and 200 below.
    column->addStretch(2);
    return empty;
}

// --- showing -------------------------------------------------------------------------------

void MetadataPanel::setShowCloseButton(bool show)
{
    _showCloseButton = show;
    _closeRow->setVisible(show);
}

void MetadataPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Localizations and theme are found by way of this widget, so a move to another parent can
    // change both, and both steps run for each of these events.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange
        || event->type() == QEvent::ParentChange) {
        _retheme();
        _refresh();
    }
}

// Turns a field's key into its caption, in English when no localizations are found. The same
// captions serve the row labels and the "Add ..." hints. A key not listed here comes back
// unchanged, so a forgotten entry shows up as the raw key on screen.
QString MetadataPanel::_labelOf(const QString &key) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (key == kAuthor)
        return texts ? texts->author() : QStringLiteral("Author");
    if (key == kPublisher)
        return texts ? texts->publisher() : QStringLiteral("Publisher");
    if (key == kPublishDate)
        return texts ? texts->publishDate() : QStringLiteral("Publish Date");
    if (key == u"addedToLibrary")
        return texts ? texts->addedToLibrary() : QStringLiteral("Added to library");
    if (key == u"rating")
        return texts ? texts->ratingLabel() : QStringLiteral("Rating");
    if (key == kLanguage)
        return texts ? texts->language() : QStringLiteral("UI Language");
    if (key == kCollection)
        return texts ? texts->collectionLabel() : QStringLiteral("Collection");
    if (key == kDescription)
        return texts ? texts->description() : QStringLiteral("Description");
    if (key == kTags)
        return texts ? texts->tags() : QStringLiteral("Tags");
    return key;
}

void MetadataPanel::_retheme()
{
    // The panel takes the window's theme as its own palette, so that its
    // background, inputs and texts agree even under a parent that kept an
    // older palette.
    const AppThemeData theme = AppTheme::of(this);
    setPalette(AppTheme::paletteFor(theme));
    const ColorScheme scheme = theme.colorScheme;
    const QString muted = scheme.onSurfaceVariant.name();
    for (QLabel *label : std::as_const(_rowLabels))
        label->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _tagsTitle->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _tagHelp->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _fileLocationTitle->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _filePathLabel->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _emptyDescription->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    _closeButton->setIcon(QIcon(MaterialGlyphs::pixmap(MaterialGlyphs::Close, 20, scheme.onSurfaceVariant)));
    _syncMenuButton->setIcon(QIcon(MaterialGlyphs::pixmap(MaterialGlyphs::MoreVert, 20, scheme.onSurfaceVariant)));
    _showInFinderButton->setIcon(QIcon(MaterialGlyphs::pixmap(MaterialGlyphs::FolderOpen, 16, scheme.primary)));
    _showInFinderButton->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; } QToolButton:disabled { color: %2; }")
            .arg(scheme.primary.name(), rgba(SchemeColors::withOpacity(scheme.onSurface, 0.38))));
    _emptyIcon->setPixmap(
        MaterialGlyphs::pixmap(MaterialGlyphs::MenuBook, 48, SchemeColors::withOpacity(scheme.onSurfaceVariant, 0.5)));
    _readButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(scheme.primary.name(), scheme.onPrimary.name(), scheme.primary.lighter(112).name(),
                 rgba(SchemeColors::withOpacity(scheme.onSurface, 0.12)),
                 rgba(SchemeColors::withOpacity(scheme.onSurface, 0.6))));
    _readSpinner->setColor(scheme.onSurfaceVariant);
    // The chip rules are set on the two containers and match by object name, so chips made later
    // by _refreshTagChips() pick them up without being styled one by one. The name "tagChip"
    // therefore has to stay the same in both places.
    const QString chipFrame = QStringLiteral("QFrame#tagChip { background: %1; border-radius: 12px; }"
                                             "QLabel { color: %2; background: transparent; }")
                                  .arg(scheme.secondaryContainer.name(), scheme.onSecondaryContainer.name());
    _tagPreview->setStyleSheet(chipFrame);
    _tagEditor->setStyleSheet(chipFrame);
}

// Brings the whole panel up to date with the book, the language and the theme. The fixed texts are
// set even without a book, so the empty state is translated too; the parts after the early return
// read _book and need it to be set.
void MetadataPanel::_refresh()
{
    const bool hasBook = _book.has_value();
    _emptyState->setVisible(!hasBook);
    _scroll->setVisible(hasBook);
    const AppLocalizations *texts = AppLocalizations::of(this);
    _emptyTitle->setText(texts ? texts->selectBookHintTitle() : QStringLiteral("No Book Selected"));
    _emptyDescription->setText(texts ? texts->selectBookHintDescription()
                                     : QStringLiteral("Select a book from the library to view details."));
    _closeButton->setToolTip(texts ? texts->closeDetails() : QStringLiteral("Close Details"));
    for (QLabel *label : std::as_const(_rowLabels))
        label->setText(_labelOf(label->property("fieldKey").toString()));
    _tagsTitle->setText(_labelOf(kTags));
    _tagHelp->setText(texts ? texts->addTagsHint() : QStringLiteral("Press Enter or comma to add a tag"));
    _tagInputController->setPlaceholderText(texts ? texts->addTags() : QStringLiteral("Add Tags"));
    _titleController->setPlaceholderText(texts ? texts->bookTitleHint() : QStringLiteral("Book Title"));
    _collectionController->setPlaceholderText(texts ? texts->addCollectionHint() : QStringLiteral("Add Collection"));
    _languageBox->setPlaceholderText(texts ? texts->selectLanguage() : QStringLiteral("Select language"));
    _fileLocationTitle->setText(texts ? texts->fileLocation() : QStringLiteral("File Location"));
    _showInFinderButton->setText(texts ? texts->showInFinder() : QStringLiteral("Show in Finder/Explorer"));
    for (int n = 1; n <= _stars.size(); ++n)
        _stars[n - 1]->setToolTip(texts ? texts->setRatingTo(n) : QStringLiteral("Set rating to %1").arg(n));
    if (!hasBook)
        return;
    _refreshTexts();
    _refreshEditors();
    _refreshRating();
    _refreshDynamic();
    static_cast<ElidedLabel *>(_filePathLabel)->setFullText(_book->filePath);
}

// The values as text, an empty one as the muted "Add <label>" hint.
void MetadataPanel::_refreshTexts()
{
    if (!_book)
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    // Role names: the window's theme reaches them whenever it changes. The
    // hint is muted by its role alone; fainter, it would not be read.
    const QString valueStyle = QStringLiteral("color: {onSurface};");
    const QString hintStyle = QStringLiteral("color: {onSurfaceVariant};");
    // Sets a field's label to its value, or to a hint if the value is empty: an empty publisher
    // shows "Add Publisher" in the muted colour. The showsHint property records which of the two
    // it is, since the text alone does not tell.
    const auto show = [&](QLabel *view, const QString &value, const QString &key) {
        const QString label = _labelOf(key);
        const QString hint = texts ? texts->addMetadataField(label) : QStringLiteral("Add ") + label;
        view->setText(value.isEmpty() ? hint : value);
        ThemedStyle::set(view, value.isEmpty() ? hintStyle : valueStyle);
        view->setProperty("showsHint", value.isEmpty());
    };
    // The values are read from the inputs rather than from _book, so the texts show what was
    // entered last. The title is handled apart from the others because its hint is "Book Title"
    // and not an "Add ..." text.
    const QString title = _titleController->text().trimmed();
    _titleView->setText(title.isEmpty() ? (texts ? texts->bookTitleHint() : QStringLiteral("Book Title")) : title);
    ThemedStyle::set(_titleView, title.isEmpty() ? hintStyle : valueStyle);
    _titleView->setProperty("showsHint", title.isEmpty());
    show(_authorView, _authorController->text().trimmed(), kAuthor);
    show(_publisherView, _publisherController->text().trimmed(), kPublisher);
    show(_publishDateView, _formatPublishDateInput(_publishDate), kPublishDate);
    _addedView->setText(addedToLibraryText(_book->createdAt));
    ThemedStyle::set(_addedView, valueStyle);
    show(_languageView, _languageDisplayLabel(_languageController), kLanguage);
    show(_collectionView, _collectionController->text().trimmed(), kCollection);
    // The input keeps the description as stored, with its markup; the label alone gets the
    // readable form.
    show(_descriptionView, _descriptionText(_descriptionController->toPlainText()), kDescription);
    _tagHint->setText(texts ? texts->addTags() : QStringLiteral("Add Tags"));
    ThemedStyle::set(_tagHint, hintStyle);
    _refreshTagChips();
}

// Gives the input that belongs to a key, or null for an unknown one. For tags it is the line input
// itself, not the box of chips around it.
QWidget *MetadataPanel::_editorOf(const QString &key) const
{
    if (key == kTitle)
        return _titleController;
    if (key == kAuthor)
        return _authorController;
    if (key == kPublisher)
        return _publisherController;
    if (key == kPublishDate)
        return _publishDateController;
    if (key == kLanguage)
        return _languageBox;
    if (key == kCollection)
        return _collectionController;
    if (key == kDescription)
        return _descriptionController;
    if (key == kTags)
        return _tagInputController;
    return nullptr;
}

// The counterpart of _editorOf() for the resting texts. Tags have no entry and give null, because
// their resting state is split between _tagPreview and _tagHint.
QLabel *MetadataPanel::_viewOf(const QString &key) const
{
    if (key == kTitle)
        return _titleView;
    if (key == kAuthor)
        return _authorView;
    if (key == kPublisher)
        return _publisherView;
    if (key == kPublishDate)
        return _publishDateView;
    if (key == kLanguage)
        return _languageView;
    if (key == kCollection)
        return _collectionView;
    if (key == kDescription)
        return _descriptionView;
    return nullptr;
}

// Shows the input of the editing field and the text of every other one.
void MetadataPanel::_refreshEditors()
{
    // kTags is left out of this list and handled below, since _viewOf() has no label for it. The
    // listed keys have both an input and a label, which is why the pointers are used unchecked.
    for (const QString &key : {kTitle, kAuthor, kPublisher, kPublishDate, kLanguage, kCollection, kDescription}) {
        const bool editing = _editingField == key;
        QWidget *editor = _editorOf(key);
        // The focus is moved to the content before the input is hidden. Qt passes the focus of a
        // widget being hidden on to the next one in the tab order, which could be another input.
        if (!editing && editor->hasFocus())
            _content->setFocus(Qt::OtherFocusReason);
        editor->setVisible(editing);
        _viewOf(key)->setVisible(!editing);
    }
    const bool tags = _editingField == kTags;
    if (!tags && _tagInputController->hasFocus())
        _content->setFocus(Qt::OtherFocusReason);
    _tagEditor->setVisible(tags);
    _tagHelp->setVisible(tags);
    // Outside an edit, either the chips or the hint is visible, depending on whether there are
    // tags; during an edit both are hidden.
    _tagPreview->setVisible(!tags && !_tagList.isEmpty());
    _tagHint->setVisible(!tags && _tagList.isEmpty());
}

// Rebuilds both chip rows from _tagList: plain chips for the preview and chips with a close mark
// for the editor. The rows are rebuilt whole rather than patched, because the close marks refer to
// tags by their position.
void MetadataPanel::_refreshTagChips()
{
    const auto makeChip = [this](QWidget *parent, const QString &tag, std::optional<int> removable) {
        auto *chip = new QFrame(parent);
        chip->setObjectName(QStringLiteral("tagChip"));
        auto *row = new QHBoxLayout(chip);
        // The right margin shrinks from 10 to 4 when a close mark follows, since the button brings
        // some space of its own.
        row->setContentsMargins(10, 4, removable ? 4 : 10, 4);
        row->setSpacing(2);
        auto *label = new QLabel(tag, chip);
        label->setObjectName(QStringLiteral("tagChipText"));
        label->setTextFormat(Qt::PlainText);
        setPixelFont(label, 12, QFont::Medium);
        row->addWidget(label);
        if (removable) {
            auto *remove = new QToolButton(chip);
            remove->setObjectName(QStringLiteral("tagChipRemove"));
            remove->setAutoRaise(true);
            remove->setFocusPolicy(Qt::NoFocus);
            remove->setIconSize(QSize(12, 12));
            remove->setIcon(QIcon(MaterialGlyphs::pixmap(MaterialGlyphs::Close, 12,
                                              AppTheme::of(this).colorScheme.onSecondaryContainer)));
            remove->setCursor(Qt::PointingHandCursor);
            // The index is the tag's position at the time of building. After a change to _tagList
            // the chips must be rebuilt, or a mark would remove the wrong tag: with the first of
            // three gone, the old mark 1 would hit the former third.
            const int index = *removable;
            connect(remove, &QToolButton::clicked, this, [this, index] { _removeTagAt(index); });
            row->addWidget(remove);
        }
        return chip;
    };
    _tagPreviewFlow->clear();
    // The input stays (and keeps its focus); only the chips before it change.
    while (QLayoutItem *item = _tagEditorFlow->takeAt(0)) {
        QWidget *widget = item->widget();
        if (widget && widget != _tagInputController) {
            // A chip's close mark can be what led here, so its button may still be handling the
            // click; deleting it now would pull it away under its own signal. The chip is hidden
            // at once and deleted in a later turn.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, so it is freed here. This goes for
        // the input's item too; the input itself stays a child of the editor and gets a new item
        // below.
        delete item;
    }
    for (int i = 0; i < _tagList.size(); ++i) {
        // Shown at once, not in the next turn as a layout would.
        QWidget *preview = makeChip(_tagPreview, _tagList[i], std::nullopt);
        _tagPreviewFlow->addWidget(preview);
        preview->show();
        QWidget *editable = makeChip(_tagEditor, _tagList[i], i);
        _tagEditorFlow->addWidget(editable);
        editable->show();
    }
    // Added after the chips, the input stands at the end of the row again: for tags a and b the
    // order is a, b, input.
    _tagEditorFlow->addWidget(_tagInputController);
    _tagPreviewFlow->invalidate();
    _tagEditorFlow->invalidate();
    _tagPreview->updateGeometry();
    _tagEditor->updateGeometry();
}

void MetadataPanel::_refreshRating()
{
    if (!_book)
        return;
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // A stored rating outside 0 to 5 is drawn as the nearest end of the range; _book itself is not
    // changed. For a rating of 3, stars 1 to 3 are filled and 4 and 5 are outlines.
    const qint64 rating = std::clamp<qint64>(_book->rate, 0, 5);
    for (int n = 1; n <= _stars.size(); ++n) {
        const bool filled = n <= rating;
        const QColor ink = filled ? kAmberStar : SchemeColors::withOpacity(scheme.onSurface, 0.55);
        _stars[n - 1]->setIcon(
            MaterialGlyphs::icon(filled ? MaterialGlyphs::Star : MaterialGlyphs::StarBorder, 24, ink));
        _stars[n - 1]->setProperty("filled", filled);
    }
}

// Fills the language box anew and selects the current code. Clearing first also drops an extra
// entry that an earlier book may have added. With no language set, the index stays -1, so nothing
// is selected and the placeholder shows.
void MetadataPanel::_refreshLanguageChoices()
{
    _languageBox->clear();
    for (const LanguageOption &option : languageOptions())
        _languageBox->addItem(option.name, option.code);
    const QString normalized = _normalizeLanguageCode(_languageController);
    int current = -1;
    for (int i = 0; i < languageOptions().size(); ++i) {
        if (languageOptions()[i].code == normalized)
            current = i;
    }
    if (!normalized.isEmpty() && current < 0) {
        // A code outside the list is offered as it is stored.
        _languageBox->addItem(_languageController.trimmed(), normalized);
        current = _languageBox->count() - 1;
    }
    _languageBox->setCurrentIndex(current);
}

// Combines the service's momentary state with the book's synced flag and the file's presence into
// the one state that the section and its menu go by. Without a book or a service it answers
// "local_only".
QString MetadataPanel::shownSyncState() const
{
    if (!_book || !_context.bookService())
        return QStringLiteral("local_only");
    return syncStateFor(_context.bookService()->getSyncState(_book->uuid), _book->isSynced, _fileExists);
}

// The parts that follow the book service: the sync section, the read
// button, the download overlay and the file button.
void MetadataPanel::_refreshDynamic()
{
    if (!_book)
        return;
    BookService *books = _context.bookService();
    // This is the service's own state, kept apart from the combined one below: opening and
    // downloading are decided from it, while the sync section shows what shownSyncState() answers.
    const QString transient = books ? books->getSyncState(_book->uuid) : QStringLiteral("idle");
    const bool opening = transient == u"opening";
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;

    // Sync section.
    const QString state = shownSyncState();
    QString title;
    QString description;
    QColor color = scheme.onSurfaceVariant;
    MaterialGlyphs::Glyph glyph = MaterialGlyphs::Computer;
    if (state == u"syncing") {
        title = texts ? texts->syncStateSyncing() : QStringLiteral("Syncing...");
        description = texts ? texts->syncStateSyncingDesc() : QStringLiteral("File is syncing, please wait.");
        color = scheme.primary;
    } else if (state == u"failed") {
        title = texts ? texts->syncStateFailed() : QStringLiteral("Sync Failed");
        description = texts ? texts->syncStateFailedDesc() : QStringLiteral("Sync failed, click to retry.");
        color = scheme.error;
        glyph = MaterialGlyphs::ErrorOutline;
    } else if (state == u"synced") {
        title = texts ? texts->syncStateSynced() : QStringLiteral("Synced to Cloud");
        description = texts ? texts->syncStateSyncedDesc() : QStringLiteral("Local and cloud copies are ready");
        color = kSyncedGreen;
        glyph = MaterialGlyphs::CheckCircle;
    } else if (state == u"cloud_only") {
        title = texts ? texts->syncStateCloudOnly() : QStringLiteral("Cloud Only");
        description = texts ? texts->syncStateCloudOnlyDesc()
                            : QStringLiteral("Local space released, click to download");
        color = kCloudOnlyAmber;
        glyph = MaterialGlyphs::Cloud;
    } else {
        // This branch takes "local_only" and also a state that is not named above, so an unknown
        // state reads as local, with the computer glyph and muted colour set as defaults.
        title = texts ? texts->syncStateLocalOnly() : QStringLiteral("Local Only");
        description = texts ? texts->syncStateLocalOnlyDesc() : QStringLiteral("Click to sync to cloud");
    }
    const bool syncing = state == u"syncing";
    _syncSection->setProperty("syncState", state);
    _syncTitle->setText(title);
    _syncDescription->setText(description);
    // This runs on every notice of the book service, a download's progress
    // after each chunk too: a style sheet set again repolishes and repaints
    // the section and what lies under it, so only a changed one is set.
    const auto restyle = [](QWidget *widget, const QString &sheet) {
        if (widget->styleSheet() != sheet)
            widget->setStyleSheet(sheet);
    };
    restyle(_syncTitle, QStringLiteral("color: %1; background: transparent;").arg(scheme.onSurface.name()));
    restyle(_syncDescription,
            QStringLiteral("color: %1; background: transparent;").arg(scheme.onSurfaceVariant.name()));
    // The background is the state's own colour at a tenth of its strength, so the section is
    // tinted green when synced and with the error colour after a failure.
    restyle(_syncSection, QStringLiteral("QFrame#syncSection { background: %1; border-radius: 8px; }")
                              .arg(rgba(SchemeColors::withOpacity(color, 0.1))));
    _syncMark->setVisible(!syncing);
    _syncSpinner->setVisible(syncing);
    _syncSpinner->setColor(scheme.primary);
    const std::pair<int, QRgb> mark(int(glyph), color.rgba());
    // The mark is drawn again when its glyph or colour differs from the last one painted. The
    // colour is part of the comparison, so a theme change alone also leads to a new pixmap.
    if (_syncMarkShows != mark) {
        _syncMarkShows = mark;
        _syncMark->setPixmap(MaterialGlyphs::pixmap(glyph, 20, color));
    }
    _syncMenuButton->setVisible(!syncing);
    // The arrow cursor goes with _showSyncMenu(), which does nothing while a sync is running.
    _syncSection->setCursor(syncing ? Qt::ArrowCursor : Qt::PointingHandCursor);

    // Read button.
    _readButton->setEnabled(!opening);
    if (opening) {
        _readButton->setText(QStringLiteral("Opening..."));
        const int textWidth = _readButton->fontMetrics().horizontalAdvance(_readButton->text());
        // The spinner goes to the left of the centred text: in a button 280 wide with a text of
        // 80, x is (280 - 80) / 2 - 24 = 76, which leaves 8 px between the 16 px spinner and the
        // text. In a narrow button it stays at least 4 px from the edge. Vertically, (44 - 16) / 2
        // puts it at 14.
        _readSpinner->move(std::max(4, (_readButton->width() - textWidth) / 2 - 24),
                           (_readButton->minimumHeight() - 16) / 2);
    } else if (_fileExists) {
        _readButton->setText(texts ? texts->readNow() : QStringLiteral("Read Now"));
    } else {
        _readButton->setText(texts ? texts->downloadAndRead() : QStringLiteral("Download and Read"));
    }
    _readSpinner->setVisible(opening);
    _cover->setCursor(opening ? Qt::ArrowCursor : Qt::PointingHandCursor);

    // Download overlay.
    const bool downloading = transient == u"syncing" && !_fileExists;
    const std::optional<std::pair<qint64, qint64>> progress =
        books ? books->getDownloadProgress(_book->uuid) : std::nullopt;
    _downloadOverlay->setVisible(downloading);
    if (downloading) {
        _downloadText->setText(downloadOverlayText(progress));
        // Without a known total there is no share to show, and dividing by it would fail, so the
        // bar is hidden and the text stands alone. With 3 MB of 4 MB received the bar is set to
        // 750 of 1000; the clamp covers a count that runs past the total.
        const bool fraction = progress && progress->second > 0;
        _downloadBar->setVisible(fraction);
        if (fraction)
            _downloadBar->setValue(int(std::clamp(1000.0 * double(progress->first) / double(progress->second), 0.0,
                                                  1000.0)));
        _downloadOverlay->raise();
    }

    // The button follows the file's presence, as does the check in _openFileLocation().
    _showInFinderButton->setEnabled(_fileExists);
}

void MetadataPanel::_showSyncMenu()
{
    // The state is asked for again here, so that a call during a sync opens nothing, even if the
    // button has not been hidden yet.
    if (!_book || shownSyncState() == u"syncing")
        return;
    BookService *books = _context.bookService();
    AuthService *auth = _context.authService();
    if (!books || !auth)
        return;
    // The menu's callback can run after the panel is gone. The guarded pointer is then null, and
    // no signal is sent from a deleted object.
    QPointer<MetadataPanel> self(this);
    // The menu opens at the button's lower left corner, given in screen coordinates.
    const QPoint anchor = _syncMenuButton->mapToGlobal(QPoint(0, _syncMenuButton->height()));
    auto menu = showBookSyncMenu(this, anchor, *_book, *auth, *books, shownSyncState(), std::nullopt,
                                 books->getSyncError(_book->uuid), [self] {
                                     if (self)
                                         emit self->closeRequested();
                                 });
}

void MetadataPanel::_openBook()
{
    if (!_book)
        return;
    BookService *books = _context.bookService();
    AuthService *auth = _context.authService();
    // Turns down a second request while the same book is being opened. The button is switched off
    // for that time as well, but not until _refreshDynamic() has run.
    if (!books || !auth || books->getSyncState(_book->uuid) == u"opening")
        return;
    auto open = handleOpenBook(this, *_book, *auth, *books);
}

void MetadataPanel::_openFileLocation()
{
    // Needs a path and a file known to be present; a book that is just in the cloud may have a
    // path without a file behind it.
    if (!_book || _book->filePath.isEmpty() || !_fileExists)
        return;
    if (_fileLocationOpener)
        _fileLocationOpener(_book->filePath);
}

// Makes a description readable as plain text. Text without markup is merely trimmed and keeps its
// line breaks. Text with markup is cleared of scripts, styles and images, parsed as HTML, and put
// together again from its blocks with an empty line between paragraphs.
QString MetadataPanel::_descriptionText(const QString &description)
{
    // Markup means a complete tag or a character reference: "<b>" and "&amp;" match, while "a < b"
    // does not because of the space after the sign, nor does "R&D", which has no semicolon.
    static const QRegularExpression markup(QStringLiteral("<[A-Za-z/!][^>]*>|&(#\\d+|#x[0-9A-Fa-f]+|[A-Za-z]+);"));
    if (!description.contains(markup))
        return description.trimmed();
    // Scripts, styles and images say nothing to read; they go before Qt's
    // parser sees the text, so nothing is fetched or run.
    static const QRegularExpression dropped(
        QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>|<(script|style)\\b[^>]*/?>|<img\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString html = description;
    // A script or style is first matched together with its content, up to the closing tag of the
    // same name, across lines if need be. An opening tag without a closing one is removed by
    // itself, and its content stays as text.
    html.remove(dropped);
    QTextDocument document;
    document.setHtml(html);
    QStringList paragraphs;
    // Each block of the document is a paragraph, and a line break inside it appears as a line
    // separator. "<p>One<br>two</p><p>Three</p>" becomes "One" and "two" on two lines, an empty
    // line, then "Three".
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        text.replace(QChar::Nbsp, QLatin1Char(' '));
        text.remove(QChar::ObjectReplacementCharacter);
        QStringList lines = text.split(QLatin1Char('\n'));
        // Spaces are collapsed line by line, because simplified() on the whole paragraph would
        // turn its line breaks into spaces too.
        for (QString &line : lines)
            line = line.simplified();
        text = lines.join(QLatin1Char('\n')).trimmed();
        // Blocks with nothing left, such as empty paragraphs used for spacing, are dropped, so
        // they do not add further empty lines.
        if (!text.isEmpty())
            paragraphs << text;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}
